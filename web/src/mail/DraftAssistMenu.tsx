import { Loader2, Sparkles } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { TextKey } from "../i18n/dictionary";
import { useT } from "../i18n/I18nProvider";

export type AssistAction = "draft" | "improve" | "proofread" | "shorter" | "longer";

export interface DraftAssistMenuProps {
  busy: boolean;
  hasText: boolean;
  /** Whether "draft" is possible (a thread with messages, or text for a new mail). */
  canDraft: boolean;
  draftLabelKey: "mail.compose.draftReply" | "mail.compose.draftEmail";
  onAction: (a: AssistAction) => void;
}

const MENU_W = 240;

/** The assistant's menu: rework the text or write a draft. */
export function DraftAssistMenu({ busy, hasText, canDraft, draftLabelKey, onAction }: DraftAssistMenuProps) {
  const tr = useT();
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState({ left: 0, bottom: 0 });
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const r = trigger.current?.getBoundingClientRect();
    if (!r) return;
    const left = Math.max(8, Math.min(r.right - MENU_W, window.innerWidth - MENU_W - 8));
    setPos({ left, bottom: window.innerHeight - r.top + 8 });
  }, []);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!trigger.current?.contains(t) && !menu.current?.contains(t)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setOpen(false);
      }
    };
    window.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, place]);

  const choose = (a: AssistAction) => {
    setOpen(false);
    onAction(a);
  };
  const item = (a: AssistAction, key: TextKey, enabled: boolean) => (
    <button
      key={a}
      type="button"
      disabled={!enabled}
      onClick={() => choose(a)}
      className="block w-full rounded-lg px-2.5 py-1.5 text-left text-sm hover:bg-surface-2 disabled:opacity-40 disabled:hover:bg-transparent"
      data-testid={`assist-${a}`}
    >
      {tr(key)}
    </button>
  );
  const rework = hasText && !busy;

  return (
    <>
      <button
        ref={trigger}
        type="button"
        disabled={busy}
        onClick={() => setOpen(!open)}
        aria-label={tr("mail.action.doWithMarlix")}
        title={tr("mail.action.doWithMarlix")}
        className="inline-flex items-center gap-1.5 rounded-full border border-accent/30 bg-accent-soft px-3 py-1 text-xs font-medium text-accent hover:bg-accent/20 disabled:opacity-60"
        data-testid="assist-trigger"
      >
        {busy ? <Loader2 size={13} className="animate-spin" /> : <Sparkles size={13} />}
        <span className="marlix-shimmer-text">Mit marlix erledigen</span>
      </button>
      {open &&
        createPortal(
          <div
            ref={menu}
            style={{ position: "fixed", left: pos.left, bottom: pos.bottom, width: MENU_W }}
            className="z-50 rounded-xl border border-border bg-surface p-1.5 shadow-xl"
            data-testid="assist-menu"
          >
            <div className="px-2.5 pb-1 pt-1 text-[11px] font-semibold uppercase tracking-wide text-muted-2">
              {tr("mail.compose.editDraft")}
            </div>
            {item("improve", "mail.compose.improve", rework)}
            {item("proofread", "mail.compose.proofread", rework)}
            {item("shorter", "mail.compose.shorter", rework)}
            {item("longer", "mail.compose.longer", rework)}
            <div className="px-2.5 pb-1 pt-2 text-[11px] font-semibold uppercase tracking-wide text-muted-2">
              {tr("mail.compose.draftWithAi")}
            </div>
            {item("draft", draftLabelKey, canDraft && !busy)}
          </div>,
          document.body,
        )}
    </>
  );
}
