import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
  type ReactNode,
  type Ref,
  type RefObject,
} from "react";
import { ArrowUp, Mic, Play, Trash2 } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { t } from "../i18n/I18nDictionary";
import { getIngestStatus } from "./api";
import { isDesktopApp, nativeBridge, sendClientLog } from "../lib/api";
import { meetingWatchStart, meetingWatchStop } from "../meeting/native";
import {
  recCancel,
  recGetUserSettings,
  recListOrphaned,
  recOpenWindow,
  recPause,
  recResume,
  recSetUploadCredentials,
  recStart,
  recStatus,
  recStopAndUpload,
} from "./native";
import { recLog } from "../lib/appLog";
import { hideToast, showToast } from "../toast/toast";
import { zeigeFertigeAufnahme } from "../recap/notifications";
import { notifyDataChanged } from "../inbox/dataChanged";
import { ProcessingTracker } from "./processing";
import { errorMessage } from "../lib/util";
import { START_TEXTS, startFailure } from "./startError";
import { listenAll } from "../shell/bridge";
import type { JoinMeetingDetail, NativeEventHandlers } from "../shell/contract";
import { onPageEvent } from "../shell/pageEvents";

export type ShownState = "idle" | "recording" | "paused";

/** Status-poll pause after a local change. */
export const LOCAL_HOLD_MS = 2500;
const STATUS_POLL_MS = 2000;
const ORPHAN_POLL_MS = 8000;
const PROMPT_TOAST_MS = 600_000;
/** The tag of the upload progress toast: only it is replaced or hidden by progress events. */
export const UPLOAD_PROGRESS_TAG = "rec-upload-progress";

/** A meeting joined from a prompt (the page event "join-meeting"). */
export type JoinDetail = JoinMeetingDetail;

/** The tag of the question that comes when a start meets a recording that runs. */
export const ALREADY_RECORDING_TAG = "rec-already-running";
/** How long "stop & start next" waits for the stopped recording to free the engine. */
const FREE_WAIT_MS = 15_000;

/** The progress toast for the uploads running now (session path -> percent), or null for none. */
export function uploadProgressToast(progress: ReadonlyMap<string, number>) {
  if (progress.size === 0) return null;
  const values = [...progress.values()];
  const pct = Math.round(values.reduce((a, b) => a + b, 0) / values.length);
  const text =
    values.length === 1
      ? t("toast.rec.uploading", { pct })
      : t("toast.rec.uploadingMulti", { count: values.length, pct });
  return { kind: "loading" as const, tag: UPLOAD_PROGRESS_TAG, text, progress: pct, passive: true };
}

/** Shows the progress toast for the uploads running now, or hides it when none runs. */
function showUploadProgress(progress: ReadonlyMap<string, number>) {
  const toast = uploadProgressToast(progress);
  if (toast) showToast(toast);
  else hideToast(UPLOAD_PROGRESS_TAG);
}

function mmss(sec: number): string {
  const s = Math.max(0, Math.floor(sec));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/**
 * Everything the main window does for a recording: state, native events, prompt starts, follow-up.
 * It runs once for the workspace's life (`RecordingProvider`); the controls only draw it.
 */
function useRecordingController(userId: string) {
  const [shown, setShown] = useState<ShownState>("idle");
  const [pending, setPending] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  const promptProvider = useRef<string | null>(null);
  const shownRef = useRef<ShownState>("idle");
  const joinRef = useRef<(d: JoinDetail) => Promise<void>>(async () => {});
  const holdUntil = useRef(0);
  const progress = useRef(new Map<string, number>());

  const show = useCallback((s: ShownState) => {
    shownRef.current = s;
    setShown(s);
    holdUntil.current = Date.now() + LOCAL_HOLD_MS;
  }, []);

  const endWatch = useCallback(() => {
    if (promptProvider.current === null) return;
    promptProvider.current = null;
    recLog("Meeting-Watch beendet");
    meetingWatchStop().catch(() => {});
  }, []);

  const stopAndUpload = useCallback(async () => {
    recLog("Stop ausgelöst — Upload beginnt");
    endWatch();
    hideToast("rec-no-signal");
    hideToast("rec-stalled");
    // The question about the recording that ran is answered by its end.
    hideToast(ALREADY_RECORDING_TAG);
    show("idle");
    setPending((n) => n + 1);
    try {
      await recStopAndUpload();
      recLog("Upload abgeschlossen");
    } catch (e) {
      recLog("Stop/Upload FEHLGESCHLAGEN: " + errorMessage(e), "error");
      showToast({ kind: "info", text: t("toast.rec.uploadFailed", { err: errorMessage(e) }) }, 6000);
    } finally {
      // The stopped recording's upload has ended either way: its progress is no longer shown.
      progress.current.clear();
      hideToast(UPLOAD_PROGRESS_TAG);
      setPending((n) => Math.max(0, n - 1));
      sendClientLog("recording").catch(() => {});
    }
  }, [endWatch, show]);

  const pause = useCallback(() => {
    recLog("Pause geklickt");
    show("paused");
    recPause().catch((e) => console.warn("rec_pause failed:", e));
  }, [show]);

  const resume = useCallback(() => {
    recLog("Fortsetzen geklickt");
    show("recording");
    recResume().catch((e) => console.warn("rec_resume failed:", e));
  }, [show]);

  const discard = useCallback(() => {
    recLog("Abbrechen geklickt — Aufnahme wird verworfen");
    endWatch();
    show("idle");
    recCancel().catch((e) => console.warn("rec_cancel failed:", e));
  }, [endWatch, show]);

  const openSetup = useCallback(() => {
    recLog("Klick auf Aufnehmen — Setup-Fenster wird geöffnet");
    recOpenWindow().catch((e) => console.warn("rec_open_window failed:", e));
  }, []);

  // The user ends the running recording (it is uploaded) and starts the one they asked for.
  const stopAndStartNext = useCallback(
    async (d: JoinDetail) => {
      hideToast(ALREADY_RECORDING_TAG);
      recLog("Laufende Aufnahme wird beendet — die nächste startet danach");
      const upload = stopAndUpload();
      // The engine is free once the recording has stopped; the upload goes on meanwhile.
      const freeBy = Date.now() + FREE_WAIT_MS;
      while (Date.now() < freeBy) {
        const m = await recStatus().catch(() => null);
        if (m && m.state !== "recording" && m.state !== "paused") break;
        await new Promise((r) => setTimeout(r, 500));
      }
      await joinRef.current(d);
      await upload;
    },
    [stopAndUpload],
  );

  // A start that the engine refuses leaves the recording that runs, its watch and its prompt
  // provider as they are: that recording still ends with its own call.
  const join = useCallback(
    async (d: JoinDetail) => {
      const provider = typeof d.provider === "string" ? d.provider : null;
      recLog("Join aus System-Toast — provider=" + (provider ?? "-"));
      let mic: string | undefined;
      let sys: string | undefined;
      try {
        const s = await recGetUserSettings();
        mic = s?.mic_device ?? undefined;
        sys = s?.sys_device ?? undefined;
      } catch {
        /* both absent */
      }
      // The devices chosen in the prompt are this recording's; the saved choice stays as it is.
      const chosenMic = typeof d.micDevice === "string" && d.micDevice !== "" ? d.micDevice : null;
      const chosenSys = typeof d.sysDevice === "string" && d.sysDevice !== "" ? d.sysDevice : null;
      if (chosenMic !== null || chosenSys !== null) {
        recLog(
          `Geräte aus dem Prompt für diese Aufnahme — mic=${chosenMic ?? "(gespeichert)"}, sys=${chosenSys ?? "(gespeichert)"}`,
        );
        mic = chosenMic ?? mic;
        sys = chosenSys ?? sys;
      }
      const shownBefore = shownRef.current;
      show("recording");
      try {
        await recStart({
          title: typeof d.title === "string" ? d.title : "",
          ...(mic ? { micDevice: mic } : {}),
          ...(sys ? { sysDevice: sys } : {}),
        });
      } catch (e) {
        const failure = startFailure(errorMessage(e));
        recLog("Join-Start FEHLGESCHLAGEN: " + errorMessage(e), "error");
        if (failure.code === "already recording") {
          show(shownBefore === "idle" ? "recording" : shownBefore);
          showToast(
            {
              kind: "prompt",
              tag: ALREADY_RECORDING_TAG,
              text: t("toast.rec.alreadyRecordingTitle"),
              body: t("toast.rec.alreadyRecordingBody"),
              actions: [
                { label: t("toast.rec.stopAndStartNext"), variant: "primary", onClick: () => void stopAndStartNext(d) },
                {
                  label: t("toast.rec.keepRecording"),
                  variant: "secondary",
                  onClick: () => hideToast(ALREADY_RECORDING_TAG),
                },
              ],
            },
            PROMPT_TOAST_MS,
          );
          return;
        }
        show(shownBefore);
        const body = failure.code !== null ? t(START_TEXTS[failure.code]) : t("toast.rec.startFailedOther");
        showToast({ kind: "info", text: t("toast.rec.startFailedTitle"), body }, 8000);
        recOpenWindow().catch(() => {});
        return;
      }
      promptProvider.current = provider ?? "unknown";
      if (provider || d.hasUrl === true) {
        const pids = Array.isArray(d.micPids) ? (d.micPids as number[]) : null;
        meetingWatchStart(provider && provider !== "" ? provider : "browser", pids).catch(() => {});
      }
    },
    [show, stopAndStartNext],
  );
  joinRef.current = join;

  // The native upload (and its background retry of left-over recordings) gets the credentials as
  // soon as the workspace is there, whatever is on screen, and again for another user.
  useEffect(() => {
    if (isDesktopApp && userId) void recSetUploadCredentials();
  }, [userId]);

  // Status poll, pending uploads and the elapsed time.
  useEffect(() => {
    if (!isDesktopApp) return;
    let alive = true;
    const poll = async () => {
      if (Date.now() < holdUntil.current) return;
      const asked = holdUntil.current;
      try {
        const m = await recStatus();
        if (!alive || holdUntil.current !== asked) return;
        const next: ShownState = m?.state === "paused" ? "paused" : m?.state === "recording" ? "recording" : "idle";
        shownRef.current = next;
        setShown(next);
      } catch {
        /* ignored */
      }
    };
    const orphans = async () => {
      const rows = await recListOrphaned();
      if (alive) setPending(rows.filter((r) => !r.uploaded).length);
    };
    void poll();
    void orphans();
    const a = setInterval(poll, STATUS_POLL_MS);
    const b = setInterval(orphans, ORPHAN_POLL_MS);
    const startupLog = setTimeout(() => sendClientLog("startup").catch(() => {}), 20_000);
    return () => {
      alive = false;
      clearInterval(a);
      clearInterval(b);
      clearTimeout(startupLog);
    };
  }, []);

  useEffect(() => {
    if (!isDesktopApp || shown !== "recording") return;
    let alive = true;
    const tick = () =>
      recStatus()
        .then((m) => {
          const s = Number(m?.elapsed_seconds);
          if (alive && Number.isFinite(s)) setElapsed(Math.floor(s));
        })
        .catch(() => {});
    void tick();
    const id = setInterval(tick, 1000);
    return () => {
      alive = false;
      clearInterval(id);
    };
  }, [shown]);

  // Native events.
  useEffect(() => {
    if (!nativeBridge()) return;
    const handlers: NativeEventHandlers = {
      "rec-started": () => {
        recLog("Aufnahme läuft (rec-started empfangen)");
        show("recording");
      },
      "rec-no-signal": () =>
        showToast(
          {
            kind: "prompt",
            tag: "rec-no-signal",
            text: t("toast.rec.noSignalTitle"),
            body: t("toast.rec.noSignalBody"),
          },
          PROMPT_TOAST_MS,
        ),
      "rec-no-signal-cleared": () => hideToast("rec-no-signal"),
      "rec-source-stalled": (p) => {
        const mic = Boolean(p?.mic);
        const sys = Boolean(p?.sys);
        recLog(`Capture ausgefallen — mic=${mic}, sys=${sys}`, "warn");
        const pair = mic && sys ? "All" : mic ? "Mic" : "Sys";
        // A track that cannot be written (a full disk) names its write error: that is what the
        // user has to act on, not a silent source.
        const error = typeof p?.error === "string" ? p.error.trim().slice(0, 300) : "";
        if (error) recLog(`Spur kann nicht geschrieben werden: ${error}`, "error");
        showToast(
          {
            kind: "prompt",
            tag: "rec-stalled",
            text: t(`toast.rec.stalled${pair}Title`),
            body: error || t(`toast.rec.stalled${pair}Body`),
          },
          PROMPT_TOAST_MS,
        );
      },
      "rec-source-recovered": () => {
        recLog("Capture liefert wieder Daten");
        hideToast("rec-stalled");
        showToast({ kind: "success", text: t("toast.rec.stalledRecovered") }, 4000);
      },
      "rec-auto-stop": () => recLog("Auto-Stop-Event ignoriert (Auto-Stopp deaktiviert)"),
      "transcription-failed": () =>
        showToast(
          {
            kind: "prompt",
            tag: "rec-processing-failed",
            text: "Upload fehlgeschlagen",
            body: "Die Aufnahme liegt lokal — unten „Erneut versuchen“.",
          },
          PROMPT_TOAST_MS,
        ),
      "meeting-app-quit": (p) => {
        if (promptProvider.current === null) return;
        const prov = typeof p?.provider === "string" && p.provider ? p.provider : "?";
        const reason = typeof p?.reason === "string" && p.reason ? p.reason : "window";
        recLog(`Meeting-Ende erkannt (${prov}, ${reason}) — Aufnahme wird gesendet`);
        void stopAndUpload();
      },
      "upload-progress": (p) => {
        const key = typeof p?.session_path === "string" ? p.session_path : "";
        const pct = Math.max(0, Math.min(100, Math.round(Number(p?.pct) || 0)));
        if (pct >= 100) progress.current.delete(key);
        else progress.current.set(key, pct);
        showUploadProgress(progress.current);
      },
      // Also an upload that failed halfway ends here: its percentage is no longer shown.
      "upload-ended": (p) => {
        progress.current.delete(typeof p?.session_path === "string" ? p.session_path : "");
        showUploadProgress(progress.current);
      },
    };
    return listenAll(handlers);
  }, [show, stopAndUpload]);

  // Window events of the page.
  useEffect(() => {
    const offStart = onPageEvent("start-recording", () => openSetup());
    const offJoin = onPageEvent("join-meeting", (detail) => void join(detail ?? {}));
    return () => {
      offStart();
      offJoin();
    };
  }, [join, openSetup]);

  // Processing follow-up (also outside the desktop app; showing the result needs it).
  useEffect(() => {
    const tracker = new ProcessingTracker();
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later: ReturnType<typeof setTimeout>[] = [];
    const step = async () => {
      let answer: unknown;
      try {
        answer = await getIngestStatus();
      } catch {
        answer = null;
      }
      if (!alive) return;
      const c = tracker.observe(answer);
      if (c.kind === "noSpeech") showToast({ kind: "info", text: t("toast.rec.noSpeech") }, 5000);
      else if (c.kind === "saved")
        showToast({ kind: "info", text: t("toast.rec.savedTitle"), body: t("toast.rec.savedBody") }, 7000);
      else if (c.kind === "failed")
        showToast({ kind: "info", text: t("toast.rec.failedTitle"), body: c.message }, 8000);
      else if (c.kind === "done") {
        notifyDataChanged();
        if (c.docId !== null) {
          const open = () =>
            zeigeFertigeAufnahme({
              docId: c.docId,
              titel: c.title || t("chat.recording.windowTitle"),
              docTs: c.docTs as never,
            }).catch(() => console.debug("[recording] Recap-Fenster nicht möglich"));
          if (c.afterTranscription) later.push(setTimeout(open, 1600));
          else void open();
        }
      }
      timer = setTimeout(step, ProcessingTracker.nextDelay(answer));
    };
    void step();
    return () => {
      alive = false;
      clearTimeout(timer);
      later.forEach(clearTimeout);
    };
  }, []);

  return { shown, pending, elapsed, pause, resume, discard, stopAndUpload, openSetup };
}

export type RecordingController = ReturnType<typeof useRecordingController>;

const RecordingContext = createContext<RecordingController | null>(null);

/**
 * Holds the main window's one recording controller for as long as the workspace is open, above
 * the layout: a control that the header draws, hides or moves when the window width changes
 * never takes the prompt start, the call-end stop or the upload with it.
 */
export function RecordingProvider({ userId, children }: { userId: string; children: ReactNode }) {
  const controller = useRecordingController(userId);
  return <RecordingContext.Provider value={controller}>{children}</RecordingContext.Provider>;
}

/** The workspace's recording controller, or null outside a `RecordingProvider`. */
export function useRecording(): RecordingController | null {
  return useContext(RecordingContext);
}

const pill =
  "inline-flex h-8 items-center gap-1.5 rounded-full border px-3 text-sm font-medium transition-colors disabled:opacity-50";

/**
 * The recording control of the main window's header bar: draws the workspace's recording state.
 * `runningOnly` draws it only while a recording runs or is paused (the narrow header).
 */
export function RecordingControl({
  buttonRef: anyRef,
  runningOnly = false,
}: { buttonRef?: RefObject<HTMLElement | null>; runningOnly?: boolean } = {}) {
  const tr = useT();
  const buttonRef = anyRef as Ref<HTMLButtonElement> | undefined;
  const c = useRecording();
  if (!isDesktopApp || !c) return null;
  if (runningOnly && c.shown === "idle") return null;
  if (c.shown === "recording") {
    return (
      <button
        ref={buttonRef}
        type="button"
        data-testid="rec-control"
        data-state="recording"
        title={tr("chat.recording.pauseTitle")}
        onClick={c.pause}
        className={`${pill} recording-border border-transparent bg-red-50 text-red-700 hover:bg-red-100`}
      >
        <span className="h-2.5 w-2.5 rounded-[2px] bg-red-600" aria-hidden />
        {tr("chat.recording.stop")}
        <span className="tabular-nums text-red-600/80" data-testid="rec-elapsed">
          {mmss(c.elapsed)}
        </span>
      </button>
    );
  }
  if (c.shown === "paused") {
    return (
      <div className="flex items-center gap-1" data-testid="rec-control" data-state="paused">
        <button
          type="button"
          title={tr("chat.recording.discard")}
          aria-label={tr("chat.recording.discard")}
          onClick={c.discard}
          className={`${pill} border-border px-2 text-muted hover:bg-surface-2`}
          data-testid="rec-discard"
        >
          <Trash2 size={15} />
        </button>
        <button
          ref={buttonRef}
          type="button"
          title={tr("chat.recording.resumeTitle")}
          onClick={c.resume}
          className={`${pill} border-border hover:bg-surface-2`}
          data-testid="rec-resume"
        >
          <Play size={14} />
          {tr("chat.recording.resume")}
        </button>
        <button
          type="button"
          title={tr("chat.recording.uploadTitle")}
          onClick={() => void c.stopAndUpload()}
          className={`${pill} border-foreground bg-foreground text-white hover:opacity-90`}
          data-testid="rec-upload"
        >
          <ArrowUp size={14} />
          {tr("chat.recording.upload")}
        </button>
      </div>
    );
  }
  const title =
    c.pending > 0 ? tr("chat.recording.startTitleUploading", { count: c.pending }) : tr("chat.recording.start");
  return (
    <button
      ref={buttonRef}
      type="button"
      title={title}
      onClick={c.openSetup}
      className={`${pill} relative border-border hover:bg-surface-2`}
      data-testid="rec-control"
      data-state="idle"
    >
      <Mic size={15} />
      {tr("chat.recording.label")}
      {c.pending > 0 && (
        <span
          className="absolute -right-1 -top-1 grid h-4 min-w-4 place-items-center rounded-full bg-accent px-1 text-[10px] text-white"
          data-testid="rec-pending"
        >
          {c.pending}
        </span>
      )}
    </button>
  );
}
