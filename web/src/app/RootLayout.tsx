import { useEffect, type ReactNode } from "react";
import { AppLogInit } from "./AppLogInit";
import { getUserFacts, setUserFacts } from "../account/api";
import { I18nProvider, type UserFactsStore } from "../i18n/I18nProvider";
import { startLogoFloat } from "../styles/slowMotion";

const userFacts: UserFactsStore = { get: getUserFacts, set: setUserFacts };

/** The frame of every page: log forwarding, the language provider and the slow icon float. */
export function RootLayout({ children }: { children: ReactNode }) {
  useEffect(() => startLogoFloat(), []);
  return (
    <>
      <AppLogInit />
      <I18nProvider facts={userFacts}>{children}</I18nProvider>
    </>
  );
}
