import { useEffect, useRef, type FormEvent, type KeyboardEvent, type ReactNode } from "react";
import { ArrowUp, Mic, Search, Sparkles, Square } from "lucide-react";
import type { TextKey } from "../i18n/dictionary";
import { useT } from "../i18n/I18nProvider";
import { UpdateBanner } from "../updates/UpdateBanner";
import { useTypewriter } from "./useTypewriter";

export type ChatMode = "schnell" | "gruendlich";

/** The dictionary keys of each mode's name, button label and tooltip. */
export const MODE_TEXT: Record<ChatMode, { name: TextKey; label: TextKey; title: TextKey }> = {
  schnell: { name: "chat.mode.schnell", label: "chat.mode.schnellLabel", title: "chat.mode.schnellTitle" },
  gruendlich: { name: "chat.mode.gruendlich", label: "chat.mode.gruendlichLabel", title: "chat.mode.gruendlichTitle" },
};

export interface ComposerProps {
  input: string;
  onInput: (text: string) => void;
  /** Sends the trimmed text; the composer only calls it with non-empty text. */
  onSend: (text: string) => void;
  /** The send button with an empty input in the welcome view. */
  onOpenChat: () => void;
  chatShown: boolean;
  streaming: boolean;
  /** Stops the running answer; its button shows while an answer runs. */
  onStop?: () => void;
  mode: ChatMode;
  onToggleMode: () => void;
  /** A file is dragged over the page. */
  dragActive?: boolean;
  /** ── Attachments (files area) ── the chips shown above the text area, the attach button of
   *  the tool row, and whether an upload still runs (which blocks sending). */
  attachmentChips?: ReactNode;
  attachButton?: ReactNode;
  uploading?: boolean;
  /** Dictation: the voice bar replaces the composer's content while it runs. */
  voiceBar?: ReactNode;
  voiceBusy?: boolean;
  onDictate?: () => void;
  inputRef?: React.RefObject<HTMLTextAreaElement | null>;
}

const TYPEWRITER_KEYS: TextKey[] = [
  "chat.typewriter.1",
  "chat.typewriter.2",
  "chat.typewriter.3",
  "chat.typewriter.4",
  "chat.typewriter.5",
  "chat.typewriter.6",
  "chat.typewriter.7",
  "chat.typewriter.8",
];

/** Grows a text area with its content up to 200 pixels, then it scrolls. */
export function growTextArea(el: HTMLTextAreaElement | null): void {
  if (!el) return;
  el.style.height = "auto";
  el.style.height = Math.min(el.scrollHeight, 200) + "px";
}

export function Composer(p: ComposerProps) {
  const tr = useT();
  const ownRef = useRef<HTMLTextAreaElement>(null);
  const ref = p.inputRef ?? ownRef;
  useTypewriter(
    TYPEWRITER_KEYS.map((k) => tr(k)),
    ref,
    p.input === "" && !p.voiceBar,
  );

  useEffect(() => {
    ref.current?.focus();
  }, [ref]);
  useEffect(() => growTextArea(ref.current), [p.input, ref]);

  const empty = p.input.trim() === "";
  const sendDisabled = !!p.uploading || (empty && p.chatShown);
  let sendLabel = tr("common.send");
  let sendTitle = sendLabel;
  if (empty && !p.chatShown) sendLabel = sendTitle = tr("chat.input.openHistory");
  else if (p.streaming) {
    sendLabel = tr("chat.input.queue");
    sendTitle = tr("chat.input.queueTitle");
  }

  const submit = () => {
    if (p.uploading) return;
    const text = p.input.trim();
    if (!text) {
      if (!p.chatShown) p.onOpenChat();
      return;
    }
    p.onSend(text);
  };
  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    submit();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (p.input.trim()) submit();
  };

  const mode = MODE_TEXT[p.mode];
  return (
    <form
      onSubmit={onSubmit}
      className={`rounded-[22px] border bg-surface/90 p-2 shadow-lg transition-colors ${
        p.dragActive ? "border-blue-500 ring-2 ring-blue-400/50" : "border-border"
      }`}
      data-testid="composer"
    >
      {p.voiceBar ? (
        p.voiceBar
      ) : (
        <>
          {/* ── Attachments slot (files area): chips of the attached files ── */}
          {p.attachmentChips}
          <textarea
            ref={ref}
            data-chat-input=""
            rows={1}
            value={p.input}
            onChange={(e) => p.onInput(e.target.value)}
            onKeyDown={onKeyDown}
            className="block max-h-[200px] w-full resize-none overflow-y-auto bg-transparent px-3 py-2 text-[15px] outline-none placeholder:text-muted"
            data-testid="chat-input"
          />
          <div className="flex items-center justify-between gap-2 px-1 pt-1">
            <div className="flex items-center gap-1">
              {/* ── Attachments slot (files area): the attach button ── */}
              {p.attachButton}
              <button
                type="button"
                onClick={p.onToggleMode}
                aria-label={tr(mode.label)}
                title={tr(mode.title)}
                className="inline-flex h-8 items-center gap-1.5 rounded-full px-3 text-[13px] text-foreground/80 hover:bg-surface-2"
                data-testid="mode-toggle"
                data-mode={p.mode}
              >
                {p.mode === "schnell" ? <Sparkles size={15} /> : <Search size={15} />}
                <span className="hidden sm:inline">{tr(mode.name)}</span>
              </button>
            </div>
            <div className="flex items-center gap-1">
              {p.onDictate && (
                <button
                  type="button"
                  onClick={p.onDictate}
                  disabled={p.voiceBusy}
                  aria-label={tr("chat.input.voiceStart")}
                  title={tr("chat.input.voiceTitle")}
                  className="inline-flex h-8 w-8 items-center justify-center rounded-full text-foreground/80 hover:bg-surface-2 disabled:opacity-40"
                  data-testid="dictate"
                >
                  <Mic size={16} />
                </button>
              )}
              {p.streaming && p.onStop && (
                <button
                  type="button"
                  onClick={p.onStop}
                  aria-label={tr("chat.input.stop")}
                  title={tr("chat.input.stop")}
                  className="inline-flex h-8 w-8 items-center justify-center rounded-full bg-surface-2 text-foreground hover:bg-surface-3"
                  data-testid="stop-answer"
                >
                  <Square size={13} fill="currentColor" />
                </button>
              )}
              <button
                type="submit"
                disabled={sendDisabled}
                aria-label={sendLabel}
                title={sendTitle}
                className={`inline-flex h-8 w-8 items-center justify-center rounded-full transition-colors disabled:opacity-40 ${
                  empty ? "bg-surface-2 text-foreground" : "bg-foreground text-background"
                }`}
                data-testid="send"
              >
                <ArrowUp size={16} />
              </button>
            </div>
          </div>
        </>
      )}
      <UpdateBanner />
    </form>
  );
}
