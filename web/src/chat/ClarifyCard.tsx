import { useRef, useState } from "react";
import { phraseClarifyAnswer, saveClarifySelection } from "./api";
import type { ClarifyRequest } from "./types";
import { emitPageEvent } from "../shell/pageEvents";

export interface ClarifyCardProps {
  request: ClarifyRequest;
  answered: boolean;
  sessionId: number | null;
}

/** The selection after a click on an option. */
export function toggleOption(selected: string[], option: string, multi: boolean): string[] {
  if (multi) return selected.includes(option) ? selected.filter((o) => o !== option) : [...selected, option];
  return selected.includes(option) ? [] : [option];
}

/** A follow-up question of the assistant; the answer goes out as the next chat message. */
export function ClarifyCard({ request, answered: answeredLater, sessionId }: ClarifyCardProps) {
  const [selected, setSelected] = useState<string[]>(() => request.selected ?? []);
  const [free, setFree] = useState(() => request.free_text ?? "");
  const [answeredHere, setAnsweredHere] = useState(false);
  // A card is closed once a later turn exists, whenever that happens; only the last turn's card is open.
  const answered = answeredLater || answeredHere;
  const closedLater = useRef(answeredLater);
  closedLater.current = answeredLater;
  const [sending, setSending] = useState(false);
  const canSend = !answered && !sending && (selected.length > 0 || free.trim() !== "");
  const locked = answered || sending;

  const submit = async () => {
    if (!canSend) return;
    const chosen = request.options.filter((o) => selected.includes(o));
    const text = free.trim();
    void saveClarifySelection(sessionId === null ? null : String(sessionId), request.question, chosen, text);
    setSending(true);
    const phrased = await phraseClarifyAnswer(request.question, chosen, text);
    setSending(false);
    // A message the user sent meanwhile answers the question; this one is no longer asked for.
    if (closedLater.current) return;
    setAnsweredHere(true);
    emitPageEvent("answer", { text: phrased });
  };

  return (
    <div
      className="my-2 max-w-[520px] rounded-2xl border border-border bg-surface p-3 text-[14px]"
      data-testid="clarify-card"
    >
      <div className={`text-[12px] font-semibold ${answered ? "text-green-600" : "text-muted"}`}>
        {answered ? "✓ Beantwortet" : "Rückfrage"}
      </div>
      <div className="mt-1 font-medium">{request.question}</div>
      <div className="mt-2 flex flex-col gap-1">
        {request.options.map((o) => {
          const on = selected.includes(o);
          return (
            <button
              key={o}
              type="button"
              disabled={locked}
              role={request.multi_select ? "checkbox" : "radio"}
              aria-checked={on}
              onClick={() => setSelected((s) => toggleOption(s, o, request.multi_select))}
              className={`flex items-center gap-2 rounded-xl border px-3 py-1.5 text-left disabled:opacity-60 ${on ? "border-blue-500 bg-blue-50 dark:bg-blue-950" : "border-border"}`}
              data-testid="clarify-option"
            >
              <span
                className={`inline-block h-3.5 w-3.5 border ${request.multi_select ? "rounded-[3px]" : "rounded-full"} ${on ? "border-blue-600 bg-blue-600" : "border-muted"}`}
              />
              {o}
            </button>
          );
        })}
      </div>
      {request.allow_text && (
        <input
          type="text"
          value={free}
          disabled={locked}
          placeholder="oder eigene Antwort…"
          onChange={(e) => setFree(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void submit();
            }
          }}
          className="mt-2 w-full rounded-xl border border-border bg-transparent px-3 py-1.5 outline-none"
          data-testid="clarify-text"
        />
      )}
      <div className="mt-2 flex justify-end">
        <button
          type="button"
          disabled={!canSend}
          onClick={() => void submit()}
          className="rounded-full bg-foreground px-4 py-1.5 text-[13px] text-background disabled:opacity-40"
          data-testid="clarify-send"
        >
          {answered ? "Gesendet" : sending ? "…" : "Senden"}
        </button>
      </div>
    </div>
  );
}
