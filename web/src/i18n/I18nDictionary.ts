// Lookup of texts: the requested language, else German, else the key itself.
import { settings } from "../lib/config";
import { de, en, type Entry, type TextKey } from "./dictionary";
import { bcpFor, getLang, type Lang } from "./LocaleState";

export type Vars = Record<string, string | number | boolean | null | undefined>;

/** A lookup of texts bound to one language, as `useT` hands it out. */
export type Translate = (key: TextKey, vars?: Vars) => string;

export const I18nDictionary: Record<Lang, Partial<Record<TextKey, Entry>>> = { de, en };

const pluralRules = new Map<string, Intl.PluralRules>();

function pluralCategory(lang: Lang, count: number): string {
  const tag = bcpFor(lang);
  let rules = pluralRules.get(tag);
  if (!rules) {
    rules = new Intl.PluralRules(tag);
    pluralRules.set(tag, rules);
  }
  return rules.select(count);
}

function fill(text: string, vars?: Vars): string {
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}

let pseudo = settings.pseudoLocale;

/** For tests and design reviews: wrap English texts in markers. */
export function setPseudoLocale(on: boolean): void {
  pseudo = on;
}

export function t(key: TextKey, vars?: Vars, lang: Lang = getLang()): string {
  const dict = I18nDictionary[lang] ?? I18nDictionary.de;
  const entry: Entry | undefined = dict[key] ?? I18nDictionary.de[key];
  let text: string;
  if (entry === undefined) {
    text = key;
  } else if (typeof entry === "string") {
    text = entry;
  } else {
    const raw = vars?.count;
    const n = typeof raw === "number" ? raw : Number(raw ?? 0);
    const cat = pluralCategory(lang, Number.isFinite(n) ? n : 0) as keyof typeof entry;
    text = entry[cat] ?? entry.other ?? key;
  }
  text = fill(text, vars);
  if (pseudo && lang === "en") text = `⟦${text}⟧`;
  return text;
}

export const translate = t;
