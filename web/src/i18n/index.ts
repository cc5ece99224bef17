export * from "./LocaleState";
export * from "./I18nDictionary";
export * from "./I18nProvider";
