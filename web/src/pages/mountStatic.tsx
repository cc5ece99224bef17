// Mounts a static prototype page: no root layout, because that frame forwards
// logs to the native side and reads the stored language; prototypes touch
// neither the native side nor storage nor any server.
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/fonts.css";
import "../styles/app.css";
import { startMotionRest } from "../styles/slowMotion";

export function mountStatic(page: ReactNode): void {
  const el = document.getElementById("root");
  if (!el) return;
  startMotionRest();
  createRoot(el).render(<StrictMode>{page}</StrictMode>);
}
