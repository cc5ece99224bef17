import { useEffect, useRef, type Dispatch, type SetStateAction } from "react";
import type { PanelAction } from "./panels";
import { useT } from "../i18n/I18nProvider";
import { onPageEvents } from "../shell/pageEvents";

export interface WorkspaceEventHandlers {
  dispatch: Dispatch<PanelAction>;
  setSecurityOpen: Dispatch<SetStateAction<boolean>>;
  setSearchOpen: Dispatch<SetStateAction<boolean>>;
  setChatShown: Dispatch<SetStateAction<boolean>>;
  setRailShown: Dispatch<SetStateAction<boolean>>;
  narrow: boolean;
  onEmbed: (detail: unknown) => void;
  /** The "ask" page event: the text into the composer. */
  onAsk: (text: string) => void;
  /** The "answer" page event: the text sent as a chat message. */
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
    const stopFollowing = onPageEvents({
      "embed-artifact": (d) => ref.current.onEmbed(d),
      "open-recording-review": (d) => {
        const event = recordingReviewEvent(d, trRef.current("chat.recording.windowTitle"), Date.now());
        if (event) ref.current.dispatch({ type: "calendar", view: "day", event });
      },
      "open-calendar-event": (d) => {
        if (!d) return;
        ref.current.setSearchOpen(false);
        ref.current.dispatch({ type: "calendar", view: "day", event: d });
      },
      "open-security": () => ref.current.setSecurityOpen(true),
      "compose-mail": (d) => {
        if (d) ref.current.dispatch({ type: "mail", draft: d });
      },
      "compose-event": (d) => {
        if (d) ref.current.dispatch({ type: "calendar", view: "day", draft: d });
      },
      ask: (d) => {
        const text = textOf(d);
        if (!text) return;
        ref.current.dispatch({ type: "closeAll" });
        ref.current.setChatShown(true);
        ref.current.onAsk(text);
      },
      answer: (d) => {
        const text = textOf(d);
        if (!text) return;
        ref.current.dispatch({ type: "closeAll" });
        ref.current.setChatShown(true);
        ref.current.onAnswer(text);
      },
      tastentour: () => ref.current.onTour(),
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
      stopFollowing();
      window.removeEventListener("keydown", onKey);
    };
  }, []);
}
