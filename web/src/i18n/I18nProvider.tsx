import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { STORAGE } from "../lib/api/core";
import type { TextKey } from "./dictionary";
import { t, type Translate, type Vars } from "./I18nDictionary";
import { bcpFor, normalizeLang, setLang, type Lang } from "./LocaleState";

interface I18nValue {
  lang: Lang;
  setLocale: (lang: Lang) => void;
}

const I18nContext = createContext<I18nValue>({ lang: "de", setLocale: () => {} });

function storedChoice(): Lang | null {
  try {
    const v = localStorage.getItem(STORAGE.locale);
    return v === "de" || v === "en" ? v : null;
  } catch {
    return null;
  }
}

function platformLang(): Lang {
  return normalizeLang(typeof navigator !== "undefined" ? navigator.language : null);
}

/** The user's facts on the knowledge server, where a "language" fact is read and the choice kept. */
export interface UserFactsStore {
  get(): Promise<Record<string, string> | null>;
  set(facts: Record<string, string>): Promise<unknown>;
}

/** The language of the pages; with `facts`, the user's "language" fact decides when nothing is stored. */
export function I18nProvider({ children, facts }: { children: ReactNode; facts?: UserFactsStore }) {
  const [lang, setLangState] = useState<Lang>("de");
  const mounted = useRef(true);

  const apply = useCallback((next: Lang) => {
    setLangState(next);
    setLang(next);
    try {
      document.documentElement.lang = next;
    } catch {
      /* no document */
    }
  }, []);

  // Before the first paint: the stored choice, else the platform's language.
  useLayoutEffect(() => {
    apply(storedChoice() ?? platformLang());
  }, [apply]);

  // Without a stored choice the user's "language" fact may decide.
  useEffect(() => {
    mounted.current = true;
    if (facts && storedChoice() === null) {
      facts
        .get()
        .then((known) => {
          const v = known?.language;
          // A choice made while the answer was on its way wins.
          if (!mounted.current || storedChoice() !== null) return;
          if (typeof v === "string" && v.trim() !== "") apply(normalizeLang(v));
        })
        .catch(() => {});
    }
    return () => {
      mounted.current = false;
    };
  }, [apply, facts]);

  const setLocale = useCallback(
    (next: Lang) => {
      try {
        localStorage.setItem(STORAGE.locale, next);
      } catch {
        /* storage unavailable */
      }
      apply(next);
      void facts?.set({ language: next }).catch(() => {});
    },
    [apply, facts],
  );

  const value = useMemo(() => ({ lang, setLocale }), [lang, setLocale]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useT(): Translate {
  const { lang } = useContext(I18nContext);
  return useCallback((key: TextKey, vars?: Vars) => t(key, vars, lang), [lang]);
}

export function useLang(): Lang {
  return useContext(I18nContext).lang;
}

export function useSetLocale(): (lang: Lang) => void {
  return useContext(I18nContext).setLocale;
}

export function useLocale(): string {
  return bcpFor(useLang());
}

type NumOpts = Intl.NumberFormatOptions;
type DateOpts = Intl.DateTimeFormatOptions;
type DateInput = Date | number | string;

function toDate(v: DateInput): Date {
  return v instanceof Date ? v : new Date(v);
}

export function useFmt() {
  const tag = useLocale();
  return useMemo(
    () => ({
      num: (value: number, options?: NumOpts) => new Intl.NumberFormat(tag, options).format(value),
      date: (value: DateInput, options?: DateOpts) =>
        toDate(value).toLocaleString(tag, options ?? { dateStyle: "medium", timeStyle: "short" }),
      dateOnly: (value: DateInput, options?: DateOpts) => toDate(value).toLocaleDateString(tag, options),
      time: (value: DateInput, options?: DateOpts) =>
        toDate(value).toLocaleTimeString(tag, options ?? { hour: "2-digit", minute: "2-digit" }),
    }),
    [tag],
  );
}
