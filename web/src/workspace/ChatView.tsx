import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { AnimatePresence, motion } from "motion/react";
import { useLocale, useT } from "../i18n/I18nProvider";
import type { Chat } from "../chat/useChat";
import { ChatMessage } from "../chat/ChatMessage";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import { QuoteToolbar, quotePosition, type QuotePosition } from "../chat/QuoteToolbar";
import { dateLabel } from "./dateLabel";

export interface ChatViewProps {
  chat: Chat;
  chatShown: boolean;
  /** A full-page panel covers the chat (no fade and no date pill then). */
  panelOpen: boolean;
  /** Set by the workspace when a message goes out or the chat view is opened. */
  followSignal: number;
  footer: ReactNode;
  onQuote: (selection: string) => void;
}

const FOLLOW_DELAYS = [120, 350, 550, 900, 1200];

/** The welcome view or the turn list, with the footer holding the queue and the composer. */
export function ChatView({ chat, chatShown, panelOpen, followSignal, footer, onQuote }: ChatViewProps) {
  const tr = useT();
  const locale = useLocale();
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const footerRef = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const [footerHeight, setFooterHeight] = useState(140);
  const [pill, setPill] = useState<{ text: string; visible: boolean }>({ text: "", visible: false });
  const [quote, setQuote] = useState<QuotePosition | null>(null);
  const pillTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    follow.current = true;
  }, [followSignal]);

  const toBottom = useCallback(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, []);

  // The footer's height decides the space under the last turn.
  useEffect(() => {
    const el = footerRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setFooterHeight(el.offsetHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Follow the newest turn while the flag is set.
  useEffect(() => {
    if (!chatShown) {
      if (list.current) list.current.scrollTop = 0;
      return;
    }
    if (!follow.current) return;
    let r2 = 0;
    const r1 = requestAnimationFrame(() => {
      r2 = requestAnimationFrame(() => follow.current && toBottom());
    });
    const timers = FOLLOW_DELAYS.map((ms) => setTimeout(() => follow.current && toBottom(), ms));
    return () => {
      cancelAnimationFrame(r1);
      cancelAnimationFrame(r2);
      timers.forEach(clearTimeout);
    };
  }, [chat.turns, chatShown, followSignal, toBottom]);

  useEffect(() => {
    const el = content.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => follow.current && chatShown && toBottom());
    ro.observe(el);
    return () => ro.disconnect();
  }, [chatShown, toBottom]);

  // Leaving the bottom by hand stops following; coming back near it resumes.
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const recompute = () =>
      setTimeout(() => {
        follow.current = el.scrollHeight - el.scrollTop - el.clientHeight < 80;
      }, 0);
    const onWheel = (e: WheelEvent) => (e.deltaY < 0 ? (follow.current = false) : recompute());
    const onKey = (e: KeyboardEvent) => {
      if (["PageUp", "ArrowUp", "Home"].includes(e.key)) follow.current = false;
      else if (["PageDown", "ArrowDown", "End"].includes(e.key)) recompute();
    };
    const onSelection = () => {
      if ((document.getSelection()?.toString() ?? "") !== "") follow.current = false;
    };
    el.addEventListener("wheel", onWheel, { passive: true });
    el.addEventListener("touchmove", recompute, { passive: true });
    el.addEventListener("keydown", onKey);
    document.addEventListener("selectionchange", onSelection);
    return () => {
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("touchmove", recompute);
      el.removeEventListener("keydown", onKey);
      document.removeEventListener("selectionchange", onSelection);
    };
  }, []);

  // The date pill: the date of the first turn reaching below the list's top.
  const showPill = useCallback(() => {
    const el = list.current;
    if (!el) return;
    const top = el.getBoundingClientRect().top;
    const turns = el.querySelectorAll<HTMLElement>("[data-created]");
    for (const t of Array.from(turns)) {
      if (t.getBoundingClientRect().bottom > top + 12) {
        const ms = Number(t.dataset.created);
        if (!t.dataset.created || !Number.isFinite(ms)) return;
        setPill({ text: dateLabel(ms, new Date(), locale, tr), visible: true });
        clearTimeout(pillTimer.current);
        pillTimer.current = setTimeout(() => setPill((p) => ({ ...p, visible: false })), 1400);
        return;
      }
    }
  }, [locale, tr]);
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    el.addEventListener("scroll", showPill, { passive: true });
    return () => {
      el.removeEventListener("scroll", showPill);
      clearTimeout(pillTimer.current);
    };
  }, [showPill]);
  const hasTurns = chat.turns.length > 0;
  useEffect(() => {
    if (!hasTurns) return;
    const t = setTimeout(showPill, 250);
    return () => clearTimeout(t);
    // Once when the first turn shows, not again when the language changes the pill's text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [hasTurns]);

  // The quote toolbar over a selection inside an answer.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onUp = (e: Event) => {
      if ((e.target as Element | null)?.closest?.("[data-quote-toolbar]")) return;
      clearTimeout(timer);
      timer = setTimeout(() => setQuote(quotePosition(document.getSelection())), 10);
    };
    document.addEventListener("mouseup", onUp);
    document.addEventListener("touchend", onUp);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mouseup", onUp);
      document.removeEventListener("touchend", onUp);
    };
  }, []);

  // Older turns go in above without moving what is on screen.
  const pendingScroll = useRef<{ height: number; top: number } | null>(null);
  const loadOlder = async () => {
    const el = list.current;
    follow.current = false;
    if (el) pendingScroll.current = { height: el.scrollHeight, top: el.scrollTop };
    await chat.loadOlder();
  };
  useLayoutEffect(() => {
    const el = list.current;
    const p = pendingScroll.current;
    if (!el || !p) return;
    if (el.scrollHeight !== p.height) {
      el.scrollTop = p.top + (el.scrollHeight - p.height);
      pendingScroll.current = null;
    }
  }, [chat.turns]);

  const last = chat.turns.length - 1;
  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      {chatShown && !panelOpen && (
        <>
          <div className="pointer-events-none absolute inset-x-0 top-0 z-10 h-16 bg-gradient-to-b from-surface to-transparent" />
          <div
            className="pointer-events-none absolute left-1/2 top-3 z-20 -translate-x-1/2 rounded-full border border-border bg-surface px-3 py-1 text-[12px] text-muted shadow-sm transition-opacity duration-500"
            style={{ opacity: pill.visible ? 1 : 0 }}
            data-testid="date-pill"
          >
            {pill.text}
          </div>
        </>
      )}
      <div ref={list} tabIndex={-1} className="min-h-0 flex-1 overflow-y-auto outline-none" data-testid="turn-list">
        <div
          ref={content}
          className="mx-auto max-w-[1024px] px-4 pt-6"
          style={{ paddingBottom: chatShown ? footerHeight + 24 : 24 }}
        >
          <AnimatePresence mode="wait" initial={false}>
            {chatShown ? (
              <motion.div
                key="chat"
                initial={{ opacity: 0 }}
                animate={{ opacity: 1 }}
                exit={{ opacity: 0 }}
                transition={{ duration: 0.4 }}
              >
                {chat.hasOlder && (
                  <div className="mb-4 flex justify-center">
                    <button
                      type="button"
                      disabled={chat.loadingOlder}
                      onClick={() => void loadOlder()}
                      className="rounded-full border border-border px-3 py-1 text-[12px] text-muted hover:bg-surface-2 disabled:opacity-50"
                      data-testid="load-older"
                    >
                      {chat.loadingOlder ? "Lade…" : "Ältere Nachrichten laden"}
                    </button>
                  </div>
                )}
                {chat.turns.map((t, i) => (
                  <ErrorBoundary key={t.id} scope="item" name="message" retryKey={t.done}>
                    <ChatMessage turn={t} isLast={i === last} sessionId={chat.sessionId} onRetry={chat.retry} />
                  </ErrorBoundary>
                ))}
              </motion.div>
            ) : (
              <motion.div
                key="welcome"
                initial={{ opacity: 0 }}
                animate={{ opacity: 1 }}
                exit={{ opacity: 0 }}
                transition={{ duration: 0.4 }}
                className="flex min-h-[72vh] items-center justify-center"
                data-testid="welcome"
              >
                <img src="/icon-marlix.png" alt="" className="animate-logo-float h-16 w-16" />
              </motion.div>
            )}
          </AnimatePresence>
        </div>
      </div>
      <div ref={footerRef} className="absolute inset-x-0 bottom-0 z-20">
        <div className="mx-auto w-full max-w-[1024px] px-4 pb-4">{footer}</div>
      </div>
      {quote && (
        <QuoteToolbar
          position={quote}
          onQuote={() => {
            onQuote(quote.text);
            setQuote(null);
          }}
        />
      )}
    </div>
  );
}
