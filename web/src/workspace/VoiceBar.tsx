import { ArrowUp, Loader2, X } from "lucide-react";
import { motion } from "motion/react";
import { useT } from "../i18n/I18nProvider";
import { prefersReducedMotion } from "../lib/util";

export interface VoiceBarProps {
  transcribing: boolean;
  onCancel: () => void;
  onStop: () => void;
}

/** The composer's dictation controls while the microphone records or the clip is transcribed. */
export function VoiceBar({ transcribing, onCancel, onStop }: VoiceBarProps) {
  const tr = useT();
  const reduced = prefersReducedMotion();
  return (
    <div
      className="flex h-10 items-center gap-3 px-1"
      data-testid="voice-bar"
      data-state={transcribing ? "transcribing" : "listening"}
    >
      <button
        type="button"
        onClick={onCancel}
        disabled={transcribing}
        aria-label={tr("a11y.voiceCancel")}
        className="inline-flex h-8 w-8 items-center justify-center rounded-full bg-surface-2 disabled:opacity-40"
        data-testid="voice-cancel"
      >
        <X size={15} />
      </button>
      <div className="flex flex-1 items-center justify-center gap-3 text-[13px] text-muted">
        <div className="flex h-[14px] items-center gap-[3px]">
          {[0, 0.12, 0.24, 0.36, 0.48].map((delay) =>
            transcribing || reduced ? (
              <span
                key={delay}
                className="block w-[3px] rounded-full bg-blue-500"
                style={{ height: 8, opacity: 0.6 }}
              />
            ) : (
              <motion.span
                key={delay}
                className="block h-[14px] w-[3px] origin-center rounded-full bg-blue-500"
                animate={{ scaleY: [4 / 14, 1, 4 / 14], opacity: [0.45, 1, 0.45] }}
                transition={{ duration: 0.9, ease: "easeInOut", repeat: Infinity, delay }}
              />
            ),
          )}
        </div>
        <span>{transcribing ? tr("chat.voice.transcribing") : tr("chat.voice.listen")}</span>
      </div>
      <button
        type="button"
        onClick={onStop}
        disabled={transcribing}
        aria-label={tr("a11y.voiceStop")}
        className="inline-flex h-8 w-8 items-center justify-center rounded-full bg-foreground text-background disabled:opacity-60"
        data-testid="voice-stop"
      >
        {transcribing ? <Loader2 size={15} className="animate-spin" /> : <ArrowUp size={15} />}
      </button>
    </div>
  );
}
