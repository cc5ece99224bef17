import { useEffect, useRef, type Dispatch, type SetStateAction } from "react";
import type { PanelAction } from "./panels";
import { useT } from "../i18n/I18nProvider";

export interface WorkspaceEventHandlers {
  dispatch: Dispatch<PanelAction>;
  setSecurityOpen: Dispatch<SetStateAction<boolean>>;
  setSearchOpen: Dispatch<SetStateAction<boolean>>;
  setChatShown: Dispatch<SetStateAction<boolean>>;
  setRailShown: Dispatch<SetStateAction<boolean>>;
  narrow: boolean;
  onEmbed: (detail: unknown) => void;
  /** "marlix:ask": the text into the composer. */
  onAsk: (text: string) => void;
  /** "marlix:answer": the text sent as a chat message. */
  onAnswer: (text: string) => void;
  onTour: () => void;
}

/** The calendar entry that a recording review opens on, or null for a detail without a time. */
export function recordingReviewEvent(detail: unknown, fallbackTitle: string, now: number) {
  if (!detail || typeof detail !== "object") return null;
  const d = detail as { docId?: unknown; ts?: unknown; title?: unknown };
  if (typeof d.ts !== "number" || !Number.isFinite(d.ts)) return null;
  const title = typeof d.title === "string" && d.title.trim() ? d.title.trim() : fallbackTitle;
  const id = d.docId !== undefined && d.docId !== null ? "rec:" + String(d.docId) : "rec:" + Math.round(d.ts);
  return {
    id,
    title,
    ts: d.ts,
    date: null,
    time: "—",
    status: d.ts * 1000 < now ? "overdue" : "upcoming",
    source_kind: "recording",
  };
}

function textOf(detail: unknown): string {
  if (!detail || typeof detail !== "object") return "";
  const t = (detail as { text?: unknown }).text;
  return typeof t === "string" ? t.trim() : "";
}

/** The window events through which the rest of the page steers the workspace, and its shortcuts. */
export function useWorkspaceEvents(h: WorkspaceEventHandlers): void {
  const tr = useT();
  const ref = useRef(h);
  ref.current = h;
  const trRef = useRef(tr);
  trRef.current = tr;

  useEffect(() => {
    const on: Record<string, (detail: unknown) => void> = {
      "marlix:embed-artifact": (d) => ref.current.onEmbed(d),
      "marlix:open-recording-review": (d) => {
        const event = recordingReviewEvent(d, trRef.current("chat.recording.windowTitle"), Date.now());
        if (event) ref.current.dispatch({ type: "calendar", view: "day", event });
      },
      "marlix:open-calendar-event": (d) => {
        if (!d) return;
        ref.current.setSearchOpen(false);
        ref.current.dispatch({ type: "calendar", view: "day", event: d });
      },
      "marlix:open-security": () => ref.current.setSecurityOpen(true),
      "marlix:compose-mail": (d) => {
        if (d) ref.current.dispatch({ type: "mail", draft: d });
      },
      "marlix:compose-event": (d) => {
        if (d) ref.current.dispatch({ type: "calendar", view: "day", draft: d });
      },
      "marlix:ask": (d) => {
        const text = textOf(d);
        if (!text) return;
        ref.current.dispatch({ type: "closeAll" });
        ref.current.setChatShown(true);
        ref.current.onAsk(text);
      },
      "marlix:answer": (d) => {
        const text = textOf(d);
        if (!text) return;
        ref.current.dispatch({ type: "closeAll" });
        ref.current.setChatShown(true);
        ref.current.onAnswer(text);
      },
      "marlix:tastentour": () => ref.current.onTour(),
    };
    const listeners = Object.entries(on).map(([name, fn]) => {
      const l = (e: Event) => fn((e as CustomEvent).detail);
      window.addEventListener(name, l);
      return [name, l] as const;
    });
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey)) return;
      const key = e.key.toLowerCase();
      if (key === "k") {
        e.preventDefault();
        ref.current.setSearchOpen((o) => !o);
      } else if (key === "l") {
        if (!ref.current.narrow) return;
        e.preventDefault();
        ref.current.setRailShown((s) => !s);
      } else if (key === "r" && !e.shiftKey) {
        e.preventDefault();
        location.reload();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      for (const [name, l] of listeners) window.removeEventListener(name, l);
      window.removeEventListener("keydown", onKey);
    };
  }, []);
}
