import { describe, expect, it } from "vitest";
import { initials } from "../../src/account/initials";
import { activityText, memberName } from "../../src/account/members";
import { accountDisplayName, serviceName } from "../../src/account/accounts";
import { HealthCounter, failedFromPending, pickBanner } from "../../src/recording/bannerState";
import { captionPosition, pointerPoint } from "../../src/account/tour";
import { t, type Translate } from "../../src/i18n/I18nDictionary";

const tr: Translate = (key, vars) => t(key, vars, "de");

describe("initials of an address", () => {
  it.each([
    ["anna.berg+work@example.com", "AB"],
    ["  tom_weiss@example.com ", "TW"],
    ["jan-erik meyer@x.de", "JE"],
    ["a@example.com", "A"],
    ["tom@example.com", "TO"],
    ["+tag@example.com", "?"],
    ["", "?"],
    ["   ", "?"],
  ])("%j gives %j", (address, expected) => {
    expect(initials(address)).toBe(expected);
  });
});

describe("members", () => {
  const now = Date.UTC(2026, 11, 16, 12, 0, 0);
  const daysAgo = (d: number) => (now - d * 86_400_000) / 1000;
  it.each([
    [null, ""],
    [daysAgo(0), "heute aktiv"],
    [daysAgo(0.5), "heute aktiv"],
    [daysAgo(-2), "heute aktiv"],
    [daysAgo(1.2), "gestern aktiv"],
    [daysAgo(3), "vor 3 Tagen aktiv"],
    [daysAgo(8), "vor 1 Woche aktiv"],
    [daysAgo(29), "vor 4 Wochen aktiv"],
    [daysAgo(45), "vor 1 Monat aktiv"],
    [String(daysAgo(61)), "vor 2 Monaten aktiv"],
    ["soon", ""],
  ])("last seen %j reads %j", (seen, text) => {
    expect(activityText(seen, tr, now)).toBe(text);
  });

  it.each([
    [daysAgo(1.2), "active yesterday"],
    [daysAgo(3), "active 3 days ago"],
    [daysAgo(8), "active 1 week ago"],
    [daysAgo(15), "active 2 weeks ago"],
    [daysAgo(45), "active 1 month ago"],
  ])("in English, last seen %j reads %j", (seen, text) => {
    expect(activityText(seen, (key, vars) => t(key, vars, "en"), now)).toBe(text);
  });

  it("names a member by display name, else address, else id", () => {
    expect(memberName({ display_name: " Anna ", email: "a@x.de", user_id: "u1" })).toBe("Anna");
    expect(memberName({ display_name: "", email: "a@x.de", user_id: "u1" })).toBe("a@x.de");
    expect(memberName({ display_name: "", email: "", user_id: " u1 " })).toBe("u1");
  });
});

describe("accounts", () => {
  it("drops a trailing parenthesised part of the label and falls back to the identifier", () => {
    expect(
      accountDisplayName({ id: "1", kind: "m365", label: "Anna Berg (Work)", identifier: "anna@x.de" }, "Account"),
    ).toBe("Anna Berg");
    expect(accountDisplayName({ id: "1", kind: "m365", label: "(x)", identifier: "anna@x.de" }, "Account")).toBe(
      "anna@x.de",
    );
    expect(accountDisplayName({ id: "1", kind: "m365" }, "Account")).toBe("Account");
  });
  it.each([
    ["m365", "Microsoft 365"],
    ["gdrive", "Google"],
    ["sharepoint", "SharePoint"],
    ["confluence", "Confluence"],
  ])("service name of %s", (kind, name) => expect(serviceName(kind)).toBe(name));
});

describe("status banner", () => {
  const acc = (id: string, kind: string) => ({ id, kind });
  const failed = [
    { id: "/r/1", title: "A", ts: 1 },
    { id: "/r/2", title: "B", ts: 2 },
  ];
  const base = {
    maintenance: false,
    expired: [],
    upgrades: [],
    upgradeDismissed: false,
    failed: [],
    dismissed: new Set<string>(),
    busy: false,
  };

  it("shows one message: expired sign-ins before upgrades before failed uploads", () => {
    const all = { ...base, expired: [acc("1", "m365"), acc("2", "slack")], upgrades: [acc("3", "gdrive")], failed };
    expect(pickBanner(all)).toMatchObject({ kind: "relogin", count: 2, first: { kind: "m365" } });
    expect(pickBanner({ ...all, expired: [] })).toMatchObject({ kind: "upgrade", first: { kind: "gdrive" } });
    expect(pickBanner({ ...all, expired: [], upgradeDismissed: true })).toMatchObject({ kind: "failed", list: failed });
    expect(pickBanner({ ...all, maintenance: true })).toBeNull();
  });

  it("hides failed uploads while busy and those dismissed", () => {
    expect(pickBanner({ ...base, failed, busy: true })).toBeNull();
    expect(pickBanner({ ...base, failed, dismissed: new Set(["/r/1"]) })).toMatchObject({ list: [failed[1]] });
    expect(pickBanner({ ...base, failed, dismissed: new Set(["/r/1", "/r/2"]) })).toBeNull();
  });

  it("assumes maintenance from the second failed health check until one succeeds", () => {
    const h = new HealthCounter();
    expect([h.record("degraded"), h.record("down"), h.record("degraded"), h.record("ok"), h.record("down")]).toEqual([
      false,
      true,
      true,
      false,
      false,
    ]);
  });

  it("maps left-over recordings: title fallback, parsed start time, rows without a path dropped", () => {
    const rows = [
      { sessionPath: "/r/1", title: "Kundengespräch", startedAt: "2026-12-15T09:00:00Z" },
      { sessionPath: "/r/2", title: " ", startedAt: "gestern" },
      { title: "ohne Pfad" },
    ];
    expect(failedFromPending(rows, "Meeting-Aufnahme", 123)).toEqual([
      { id: "/r/1", title: "Kundengespräch", ts: Date.UTC(2026, 11, 15, 9) },
      { id: "/r/2", title: "Meeting-Aufnahme", ts: 123 },
    ]);
  });
});

describe("tour drawing", () => {
  it("puts the caption below the target, kept 90 px from the edges, or over it near the bottom", () => {
    expect(captionPosition({ left: 10, top: 8, width: 30, height: 28 }, 1200, 800)).toEqual({ centerX: 90, top: 48 });
    expect(captionPosition({ left: 1180, top: 8, width: 30, height: 28 }, 1200, 800)).toEqual({
      centerX: 1110,
      top: 48,
    });
    expect(captionPosition({ left: 0, top: 100, width: 320, height: 680 }, 1200, 800)).toEqual({
      centerX: 160,
      top: 120,
    });
    expect(captionPosition({ left: 0, top: 760, width: 320, height: 30 }, 1200, 800)).toEqual({
      centerX: 160,
      top: 724,
    });
  });
  it("presses 42 % into the target", () => {
    expect(pointerPoint({ left: 100, top: 10, width: 50, height: 20 })).toEqual({ x: 121, y: 18.4 });
  });
});
