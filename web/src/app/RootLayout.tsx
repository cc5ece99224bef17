import { useEffect, type ReactNode } from "react";
import { AppLogInit } from "./AppLogInit";
import { I18nProvider } from "../i18n/I18nProvider";
import { startLogoFloat } from "../styles/slowMotion";

/** The frame of every page: log forwarding, the language provider and the slow icon float. */
export function RootLayout({ children }: { children: ReactNode }) {
  useEffect(() => startLogoFloat(), []);
  return (
    <>
      <AppLogInit />
      <I18nProvider>{children}</I18nProvider>
    </>
  );
}
