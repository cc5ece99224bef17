// The workspace's chat: turns, session, the running stream, the queue and older turns.
import { useCallback, useEffect, useRef, useState } from "react";
import { embedArtifact } from "../lib/api/links";
import { getHealth } from "../lib/api/server";
import { NO_USER_ID } from "../lib/api/core";
import { getSessionHistory } from "./api";
import { t } from "../i18n/I18nDictionary";
import { showToast } from "../toast/toast";
import { lastTokenDoc } from "./artifactTokens";
import { editIntentPattern } from "./editIntent";
import { olderTurns, restoreSession, storeSessionId } from "./history";
import { applyStatus } from "./status";
import { MAINTENANCE_ERROR, streamChat } from "./streamChat";
import { TokenPump } from "./tokenPump";
import { newTurnId, type ChatTurn, type StreamHandlers, type StreamResult, type TurnAttachment } from "./types";
import { REDUCED_MOTION_QUERY } from "../lib/util";
import { useMediaQuery } from "../lib/useMediaQuery";

export type { ChatTurn } from "./types";

export const CHAT_MODEL = "claude-opus-4-8";

export interface ChatOptions {
  /** The chat mode sent with every message. */
  mode: string;
  /** The side panel's artifact, or id null when it is closed. */
  artifact: { id: number | null; kind: "page" | "sheet" };
}

/** A message waiting for the running stream, with the attachments it was sent with. */
interface QueuedMessage {
  text: string;
  attachments: TurnAttachment[];
}

/** The turn's content with an error line added after what was received. */
export function withError(content: string, label: string, message: string): string {
  return (content ? content + "\n\n" : "") + `**${label}:** ` + message;
}

/** What the "done" of a stream makes of its turn. */
export function doneTurn(turn: ChatTurn, r: StreamResult): ChatTurn {
  const next: ChatTurn = { ...turn, done: true, status: undefined, queryLogId: r.query_log_id };
  if (r.replace_content && r.answer) next.content = r.answer;
  return next;
}

/** The artifact a finished answer opens in the side panel, or null. */
export function artifactFollowUp(
  answer: string,
  panelKind: "page" | "sheet" | null,
): { docId: number; kind: "page" | "sheet"; keep: boolean } | null {
  const html = lastTokenDoc(answer, "html");
  if (html !== null) return { docId: html, kind: "page", keep: false };
  if (panelKind === "sheet") {
    const show = lastTokenDoc(answer, "show");
    if (show !== null) return { docId: show, kind: "sheet", keep: true };
  }
  return null;
}

export function useChat(email: string, options: ChatOptions) {
  const [turns, setTurns] = useState<ChatTurn[]>([]);
  const [sessionId, setSessionId] = useState<number | null>(null);
  const [streaming, setStreaming] = useState(false);
  const [queue, setQueue] = useState<QueuedMessage[]>([]);
  // The session's turns when it was restored, and how many of them show: turns sent since are not
  // part of either, so sending never hides the older ones.
  const [total, setTotal] = useState(0);
  const [historyShown, setHistoryShown] = useState(0);
  const historyRef = useRef({ total: 0, shown: 0 });
  historyRef.current = { total, shown: historyShown };
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [artifactBusy, setArtifactBusy] = useState(false);

  const opts = useRef(options);
  opts.current = options;
  const turnsRef = useRef(turns);
  turnsRef.current = turns;
  const sessionRef = useRef<number | null>(null);
  const streamingRef = useRef(false);
  const aborts = useRef(new Set<AbortController>());
  const alive = useRef(true);

  const update = useCallback((id: string, fn: (t: ChatTurn) => ChatTurn) => {
    if (!alive.current) return;
    setTurns((list) => list.map((t) => (t.id === id ? fn(t) : t)));
  }, []);
  const remove = useCallback((id: string) => {
    if (alive.current) setTurns((list) => list.filter((t) => t.id !== id));
  }, []);

  const pump = useRef<TokenPump | null>(null);
  pump.current ??= new TokenPump({ append: (id, text) => update(id, (t) => ({ ...t, content: t.content + text })) });
  const reducedMotion = useRef(false);
  reducedMotion.current = useMediaQuery(REDUCED_MOTION_QUERY);

  const changeSession = useCallback((id: number | null) => {
    sessionRef.current = id;
    setSessionId(id);
    storeSessionId(id);
  }, []);

  // The stream belongs to this page part: leaving it (or signing out) aborts it.
  useEffect(() => {
    alive.current = true;
    const running = aborts.current;
    return () => {
      alive.current = false;
      for (const c of running) c.abort();
      running.clear();
      pump.current?.discard();
    };
  }, []);

  // Restore the newest session once.
  useEffect(() => {
    if (!email) return;
    let live = true;
    restoreSession()
      .then((r) => {
        if (!live) return;
        if (r.sessionId !== null && sessionRef.current === null) changeSession(r.sessionId);
        setTotal(r.total);
        setHistoryShown(r.turns.length);
        if (r.turns.length) setTurns((list) => [...r.turns, ...list]);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [email, changeSession]);

  const run = useCallback(
    async (text: string, attachments: TurnAttachment[]) => {
      const now = Date.now();
      const user: ChatTurn = { id: newTurnId(), role: "user", content: text, createdAt: now, done: true };
      if (attachments.length) user.attachments = attachments;
      const id = newTurnId();
      setTurns((list) => [
        ...list,
        user,
        { id, role: "assistant", content: "", status: "starting", done: false, createdAt: now },
      ]);
      streamingRef.current = true;
      setStreaming(true);
      const art = opts.current.artifact;
      if (art.id !== null && editIntentPattern.test(text)) setArtifactBusy(true);

      let ended = false;
      // The answer as received, for the artifact follow-up (the turn list renders later).
      let received = "";
      const handlers: StreamHandlers = {
        onStatus: (phase, extras) => update(id, (t) => applyStatus(t, phase, extras)),
        onToken: (delta) => {
          if (!delta) return;
          received += delta;
          if (reducedMotion.current) update(id, (t) => ({ ...t, content: t.content + delta }));
          else pump.current!.push(id, delta);
        },
        onSources: (sources) => update(id, (t) => ({ ...t, sources })),
        onMailDraft: (mailDraft) => update(id, (t) => ({ ...t, mailDraft })),
        onCalendarDraft: (calendarDraft) => update(id, (t) => ({ ...t, calendarDraft })),
        onClarify: (clarify) => update(id, (t) => ({ ...t, clarify })),
        onDone: (r) => {
          ended = true;
          pump.current!.flush();
          if (r.session_id !== null) changeSession(r.session_id);
          update(id, (t) => doneTurn(t, r));
          try {
            const answer = r.answer || received;
            const panel = opts.current.artifact.id !== null ? opts.current.artifact.kind : null;
            const follow = artifactFollowUp(answer, panel);
            if (follow) embedArtifact(follow.docId, follow.kind, follow.keep);
          } catch {
            /* the answer stands without its artifact */
          }
        },
        onError: (message) => {
          ended = true;
          pump.current!.flush();
          if (message === MAINTENANCE_ERROR) {
            showToast({ kind: "loading", tag: "maintenance", text: t("toast.maintenance") });
            remove(id);
            return;
          }
          update(id, (t) => ({ ...t, content: withError(t.content, "Error", message), done: true, status: undefined }));
        },
      };

      const ctl = new AbortController();
      aborts.current.add(ctl);
      try {
        await streamChat(text, sessionRef.current, handlers, ctl.signal, {
          model: CHAT_MODEL,
          focusedDocId: art.id ?? undefined,
          mode: opts.current.mode,
          attachmentDocIds: attachments.map((a) => a.doc_id),
        });
        pump.current!.flush();
        if (!ended) {
          // The server closed the stream before "done": keep what arrived and mark it cut off.
          update(id, (t) => ({ ...t, done: true, status: undefined, cutOff: true }));
        }
      } catch (e) {
        pump.current!.flush();
        if (ctl.signal.aborted) {
          // Stopped by the user (leaving the page aborts too, but then nothing is drawn).
          if (!ended) update(id, (t) => ({ ...t, done: true, status: undefined, cutOff: true, stopped: true }));
        } else if (alive.current) {
          const health = await getHealth();
          if (health !== "ok") {
            showToast({ kind: "loading", tag: "maintenance", text: t("toast.maintenance") });
            remove(id);
          } else {
            const raw = e instanceof Error ? e.message : String(e);
            // The client's own note on a missing sign-in is for developers: the user reads what to do.
            const msg = raw === NO_USER_ID ? t("chat.error.signedOut") : raw;
            update(id, (t) => ({
              ...t,
              content: withError(t.content, "Connection error", msg),
              done: true,
              status: undefined,
            }));
          }
        }
      } finally {
        aborts.current.delete(ctl);
        pump.current!.flush();
        streamingRef.current = false;
        if (alive.current) {
          setStreaming(false);
          setArtifactBusy(false);
        }
      }
    },
    [update, remove, changeSession],
  );

  /** Sends a message with the attachments that go with it, or queues both while a stream runs. */
  const send = useCallback(
    (raw: string, attachments: TurnAttachment[] = []) => {
      const text = raw.trim();
      if (!text) return;
      if (streamingRef.current) {
        setQueue((q) => [...q, { text, attachments }]);
        return;
      }
      void run(text, attachments);
    },
    [run],
  );

  // When a stream ends the next queued message goes.
  useEffect(() => {
    if (streaming || queue.length === 0) return;
    const [next, ...rest] = queue;
    setQueue(rest);
    void run(next.text, next.attachments);
  }, [streaming, queue, run]);

  /** Sends one queued text now (only between streams). */
  const queueRef = useRef(queue);
  queueRef.current = queue;
  const sendQueued = useCallback(
    (index: number) => {
      if (streamingRef.current) return;
      const next = queueRef.current[index];
      if (next === undefined) return;
      setQueue((q) => q.filter((_, i) => i !== index));
      void run(next.text, next.attachments);
    },
    [run],
  );

  /** Stops the running answer: what arrived stays, marked as stopped, and can be asked again. */
  const stop = useCallback(() => {
    for (const c of aborts.current) c.abort();
  }, []);

  /** Asks the question of a cut-off answer again, with the attachments it was sent with. */
  const retry = useCallback(
    (assistantId: string) => {
      const list = turnsRef.current;
      const at = list.findIndex((t) => t.id === assistantId);
      const question = list.slice(0, Math.max(at, 0)).findLast((t) => t.role === "user");
      if (at < 0 || !question) return;
      send(question.content, question.attachments ?? []);
    },
    [send],
  );

  /** Loads up to twenty older turns of the session; the caller keeps the scroll position. */
  const loadOlder = useCallback(async (): Promise<ChatTurn[]> => {
    const sid = sessionRef.current;
    if (sid === null || loadingOlder) return [];
    setLoadingOlder(true);
    try {
      const all = await getSessionHistory(String(sid));
      const { total: known, shown } = historyRef.current;
      const older = olderTurns(all, shown, known);
      if (older.length && alive.current) {
        setTurns((list) => [...older, ...list]);
        setHistoryShown(shown + older.length);
      }
      return older;
    } catch {
      return [];
    } finally {
      if (alive.current) setLoadingOlder(false);
    }
  }, [loadingOlder]);

  return {
    turns,
    sessionId,
    streaming,
    queue: queue.map((q) => q.text),
    send,
    sendQueued,
    stop,
    retry,
    artifactBusy,
    hasOlder: total > historyShown,
    loadingOlder,
    loadOlder,
  };
}

export type Chat = ReturnType<typeof useChat>;
