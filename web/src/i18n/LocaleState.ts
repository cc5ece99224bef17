// The current language of this page, for code outside components.
export type Lang = "de" | "en";

let current: Lang = "de";
const listeners = new Set<(lang: Lang) => void>();

export function getLang(): Lang {
  return current;
}

export function setLang(lang: Lang): void {
  if (lang === current) return;
  current = lang;
  for (const l of [...listeners]) {
    try {
      l(lang);
    } catch {
      /* a listener never stops the others */
    }
  }
}

export function onLangChange(listener: (lang: Lang) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function bcpFor(lang: Lang): string {
  return lang === "en" ? "en-US" : "de-DE";
}

export function normalizeLang(value?: string | null): Lang {
  return typeof value === "string" && value.toLowerCase().startsWith("en") ? "en" : "de";
}
