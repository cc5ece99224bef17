import { useState } from "react";
import { Check, Copy } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { copyText } from "./answerText";
import { showToast } from "../toast/toast";

export function CopyAnswerButton({ text }: { text: string }) {
  const tr = useT();
  const [copied, setCopied] = useState(false);
  const copy = async () => {
    const value = copyText(text);
    if (!value) return;
    try {
      await navigator.clipboard.writeText(value);
      setCopied(true);
      setTimeout(() => setCopied(false), 1600);
    } catch {
      showToast({ kind: "info", text: tr("chat.copy.failed") });
    }
  };
  return (
    <button
      type="button"
      onClick={() => void copy()}
      className="inline-flex items-center gap-1 rounded-full px-2 py-1 text-[12px] text-muted hover:bg-surface-2"
      data-testid="copy-answer"
    >
      {copied ? <Check size={13} /> : <Copy size={13} />}
      {copied ? tr("chat.copy.done") : tr("chat.copy.label")}
    </button>
  );
}
