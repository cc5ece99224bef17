import { describe, expect, it } from "vitest";
import { de, en, type Entry, type TextKey } from "../../src/i18n/dictionary";
import { setPseudoLocale, t, type Vars } from "../../src/i18n/I18nDictionary";
import { getLang, normalizeLang, onLangChange, setLang, type Lang } from "../../src/i18n/LocaleState";

function placeholders(e: Entry): string[] {
  const texts = typeof e === "string" ? [e] : [e.one, e.other];
  return [...new Set(texts.flatMap((s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1])))].sort();
}

describe("dictionary", () => {
  it("German and English have the same keys", () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(de).sort());
  });

  it("plural entries are plural in both languages, with both forms", () => {
    for (const k of Object.keys(de) as TextKey[]) {
      expect(typeof de[k], k).toBe(typeof en[k]);
      if (typeof de[k] !== "string") {
        for (const e of [de[k], en[k]] as { one: string; other: string }[]) {
          expect(e.one, k).toBeTruthy();
          expect(e.other, k).toBeTruthy();
        }
      }
    }
  });

  it("placeholder names agree between the languages", () => {
    for (const k of Object.keys(de) as TextKey[]) expect(placeholders(en[k]), k).toEqual(placeholders(de[k]));
  });

  it("the placeholders callers supply exist where they are promised", () => {
    const promised: Partial<Record<TextKey, string[]>> = {
      "toast.updateFailed": ["msg"],
      "toast.update.upToDate": ["version"],
      "toast.upload.partial": ["ok", "total"],
      "cal.eventPopover.timeLabel": ["day", "end", "month", "start", "weekday"],
      "panels.invites.shareText": ["code", "url"],
      "chat.failedRec.many": ["count", "title"],
      "settings.members.activeWeeksAgo": ["weeks"],
    };
    for (const [k, names] of Object.entries(promised)) expect(placeholders(de[k as TextKey]), k).toEqual(names);
  });
});

describe("t", () => {
  it.each<[TextKey, Vars | undefined, string, string]>([
    ["settings.members.count", { count: 1 }, "de", "1 Mitglied"],
    ["settings.members.count", { count: 0 }, "de", "0 Mitglieder"],
    ["settings.members.count", undefined, "de", "{count} Mitglieder"],
    ["settings.members.count", { count: 2 }, "en", "2 members"],
    ["widgets.dropzone.uploading", { count: 1 }, "en", "A file is being uploaded …"],
    ["chat.recording.startTitleUploading", { count: 1 }, "de", "Aufnahme starten (1 läuft noch im Upload)"],
    ["toast.update.upToDate", { version: "(v1.2.3)", extra: "x" }, "de", "Marlix ist aktuell (v1.2.3)"],
    ["toast.upload.partial", { ok: 2 }, "de", "2 von {total} Dateien hochgeladen"],
    ["common.language.label", undefined, "fr", "Sprache"],
  ])("%s %j %s", (key, vars, lang, expected) => {
    expect(t(key, vars, lang as Lang)).toBe(expected);
  });

  it("shows a key that neither language has as itself, and the type check refuses it", () => {
    // @ts-expect-error -- not a key of the texts: a text used but never written fails tsc
    expect(t("no.such.key", undefined, "en")).toBe("no.such.key");
  });

  it("falls back to German for a key missing in English", () => {
    const saved = en["common.save"];
    delete (en as Partial<typeof en>)["common.save"];
    try {
      expect(t("common.save", undefined, "en")).toBe("Speichern");
    } finally {
      en["common.save"] = saved;
    }
  });

  it("follows the page's language outside components and wraps English in pseudo mode", () => {
    const seen: string[] = [];
    const off = onLangChange((l) => seen.push(l));
    setLang("en");
    setLang("en");
    expect(getLang()).toBe("en");
    expect(t("common.save")).toBe("Save");
    setPseudoLocale(true);
    expect(t("common.save")).toBe("⟦Save⟧");
    expect(t("common.save", undefined, "de")).toBe("Speichern");
    setPseudoLocale(false);
    setLang("de");
    off();
    expect(seen).toEqual(["en", "de"]);
  });

  it.each([
    ["en-GB", "en"],
    ["EN", "en"],
    ["fr-FR", "de"],
    [undefined, "de"],
    ["", "de"],
  ])("normalizeLang(%s) = %s", (v, expected) => {
    expect(normalizeLang(v)).toBe(expected);
  });
});
