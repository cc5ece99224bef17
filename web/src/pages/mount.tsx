import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/fonts.css";
import "../styles/app.css";
import { startMotionRest } from "../styles/slowMotion";
import { RootLayout } from "../app/RootLayout";
import { ErrorBoundary } from "../lib/ErrorBoundary";

/** Mounts one page of the application inside the shared root layout. */
export function mountPage(page: ReactNode): void {
  const el = document.getElementById("root");
  if (!el) return;
  startMotionRest();
  createRoot(el).render(
    <StrictMode>
      <ErrorBoundary scope="page" name="page">
        <RootLayout>{page}</RootLayout>
      </ErrorBoundary>
    </StrictMode>,
  );
}
