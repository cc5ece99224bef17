import type { ReactNode } from "react";
import { AppLogInit } from "./AppLogInit";
import { I18nProvider } from "../i18n/I18nProvider";

/** The frame of every page: log forwarding and the language provider. */
export function RootLayout({ children }: { children: ReactNode }) {
  return (
    <>
      <AppLogInit />
      <I18nProvider>{children}</I18nProvider>
    </>
  );
}
