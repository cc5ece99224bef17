import { memo } from "react";
import { motion } from "motion/react";
import { Loader2 } from "lucide-react";
import { useFmt, useT } from "../i18n/I18nProvider";
import type { ChatTurn } from "./types";
import { DotWave } from "../artifacts/DotWave";
import { SentAttachment } from "../files/SentAttachment";
import { AnswerContent } from "./AnswerContent";
import { ClarifyCard } from "./ClarifyCard";
import { CopyAnswerButton } from "./CopyAnswerButton";
import { CalendarDraftCard, MailDraftCard } from "./DraftCards";
import { SourcesPopover } from "./SourcesPopover";
import { StatusLine } from "./StatusLine";
import { StepList } from "./StepList";
import { ThinkingTrace } from "./ThinkingTrace";

export interface ChatMessageProps {
  turn: ChatTurn;
  isLast: boolean;
  sessionId: number | null;
  /** Asks a cut-off answer's question again. */
  onRetry?: (turnId: string) => void;
}

function CutOffNote({ stopped, onRetry }: { stopped: boolean; onRetry?: () => void }) {
  const tr = useT();
  return (
    <div className="mt-2 flex items-center gap-2 text-[13px] text-muted" role="status" data-testid="answer-cut-off">
      <span>{tr(stopped ? "chat.msg.stopped" : "chat.msg.cutOff")}</span>
      {onRetry && (
        <button
          type="button"
          onClick={onRetry}
          className="rounded-full border border-border px-2.5 py-0.5 text-[12px] hover:bg-surface-2"
          data-testid="answer-ask-again"
        >
          {tr("chat.msg.askAgain")}
        </button>
      )}
    </div>
  );
}

/** A stored turn with parts that did not have their shape: those parts are left out. */
function DamagedNote() {
  const tr = useT();
  return (
    <div className="mt-1 text-[12px] italic text-muted" role="status" data-testid="turn-damaged">
      {tr("chat.msg.damaged")}
    </div>
  );
}

function Time({ at }: { at?: number }) {
  const fmt = useFmt();
  if (at === undefined) return null;
  return <div className="mt-1 text-[11px] text-muted">{fmt.time(at)}</div>;
}

function UserTurn({ turn }: { turn: ChatTurn }) {
  const pill = turn.content.length < 80 && !turn.content.includes("\n");
  return (
    <div className="flex flex-col items-end">
      <div className="flex max-w-[85%] flex-col items-end gap-1.5">
        {turn.attachments && turn.attachments.length > 0 && (
          <div className="flex flex-wrap justify-end gap-1.5" data-testid="turn-attachments">
            {turn.attachments.map((a) => (
              <SentAttachment key={a.doc_id} attachment={a} />
            ))}
          </div>
        )}
        <div
          className={`whitespace-pre-wrap break-words bg-blue-600 px-4 py-2 text-[15px] text-white ${pill ? "rounded-full" : "rounded-2xl"}`}
          data-testid="user-bubble"
        >
          {turn.content}
        </div>
      </div>
      <Time at={turn.createdAt} />
    </div>
  );
}

function AssistantBody({ turn }: { turn: ChatTurn }) {
  const tr = useT();
  const steps = turn.steps ?? [];
  if (turn.content) return <AnswerContent content={turn.content} queryLogId={turn.queryLogId} sources={turn.sources} />;
  if (steps.length > 0 || (turn.thinking && !turn.done)) {
    return (
      <div className="flex flex-col gap-2">
        {!turn.done && turn.thinking && <ThinkingTrace text={turn.thinking} startedAt={turn.createdAt} />}
        <StepList steps={steps} />
        {!turn.done && steps[steps.length - 1]?.tool === "generate_image" && (
          <DotWave caption={tr("chat.msg.generatingImage")} />
        )}
      </div>
    );
  }
  if (turn.status?.startsWith("skill_run") && turn.status.includes("generate_image"))
    return <DotWave caption={tr("chat.msg.generatingImage")} />;
  if (turn.status) return <StatusLine phase={turn.status} handoff={!!turn.agentHandoff} />;
  if (turn.cutOff || turn.damaged) return null;
  return <Loader2 size={16} className="animate-spin text-muted" />;
}

function AssistantTurn({ turn, isLast, sessionId, onRetry }: ChatMessageProps) {
  const hasSources = (turn.sources?.length ?? 0) > 0;
  const finished = turn.done && !turn.cutOff;
  const showRow = hasSources || (finished && !!turn.content);
  return (
    <div className="max-w-[760px]" data-testid="assistant-turn" data-done={turn.done ? "true" : "false"}>
      <AssistantBody turn={turn} />
      {!turn.done && turn.content && turn.status && turn.status !== "agent_working" && (
        <div className="mt-2">
          <StatusLine phase={turn.status} muted />
        </div>
      )}
      {turn.done && turn.mailDraft && <MailDraftCard draft={turn.mailDraft} />}
      {turn.done && turn.calendarDraft && <CalendarDraftCard draft={turn.calendarDraft} />}
      {turn.done && turn.clarify && <ClarifyCard request={turn.clarify} answered={!isLast} sessionId={sessionId} />}
      {showRow && (
        <div className="mt-2 flex items-center gap-1">
          {hasSources && <SourcesPopover sources={turn.sources!} />}
          {finished && turn.content && <CopyAnswerButton text={turn.content} />}
        </div>
      )}
      {turn.cutOff && <CutOffNote stopped={turn.stopped === true} onRetry={onRetry && (() => onRetry(turn.id))} />}
      {finished && <Time at={turn.createdAt} />}
    </div>
  );
}

/** One turn of the chat. */
export const ChatMessage = memo(function ChatMessage(props: ChatMessageProps) {
  const user = props.turn.role === "user";
  return (
    <motion.div
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.25 }}
      className="mb-6"
      data-created={props.turn.createdAt ?? ""}
      data-turn-role={user ? "user" : "assistant"}
    >
      {user ? <UserTurn turn={props.turn} /> : <AssistantTurn {...props} />}
      {props.turn.damaged && <DamagedNote />}
    </motion.div>
  );
});
