import { useCallback, useEffect, useRef, useState } from "react";
import { motion } from "motion/react";
import { FileText, Loader2, Mic, Pause, Play, Upload } from "lucide-react";
import { fetchRecordings, signAudioUrl } from "./api";
import { getUserId, isDesktopApp, nativeBridge, serverUrl } from "../lib/api";
import { ladeRecap } from "../recap/api";
import { recapFensterZeigen } from "../recap/native";
import { recListOrphaned, recRetryUpload } from "./native";
import { ProgressBar } from "../lib/ProgressBar";
import {
  fremderBesitzer,
  isUploading,
  mergeRows,
  rowStatus,
  startLabel,
  withoutProgress,
  type Progress,
  type RecordingRow,
} from "./recordingRows";
import { listenAll } from "../shell/bridge";

const RELOAD_MS = 8000;

function num(v: unknown): number {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

/** "Deine Aufnahmen": the server's recordings and the local ones not sent yet. */
export function RecordingList() {
  const [rows, setRows] = useState<RecordingRow[] | null>(null);
  const [progress, setProgress] = useState<Record<string, Progress>>({});
  const [playing, setPlaying] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);

  const load = useCallback(async () => {
    const [server, local] = await Promise.all([
      fetchRecordings(200).catch(() => []),
      isDesktopApp ? recListOrphaned().catch(() => []) : Promise.resolve([]),
    ]);
    setRows(mergeRows(Array.isArray(server) ? server : [], Array.isArray(local) ? local : []));
  }, []);

  useEffect(() => {
    void load();
    const id = setInterval(() => void load(), RELOAD_MS);
    const stopListening = nativeBridge()
      ? listenAll({
          "transcription-done": () => void load(),
          "transcription-failed": () => void load(),
          "upload-progress": (p) => {
            const path = p?.session_path;
            if (typeof path !== "string") return;
            setProgress((m) => ({ ...m, [path]: { pct: num(p?.pct), bytes: num(p?.bytes), total: num(p?.total) } }));
          },
          // The upload ended, also halfway: the row shows what the folder is now.
          "upload-ended": (p) => {
            const path = p?.session_path;
            if (typeof path === "string") setProgress((m) => withoutProgress(m, path));
            void load();
          },
        })
      : () => {};
    return () => {
      clearInterval(id);
      stopListening();
      audio.current?.pause();
      audio.current = null;
    };
  }, [load]);

  const play = async (row: RecordingRow) => {
    if (playing === row.key) {
      audio.current?.pause();
      setPlaying(null);
      return;
    }
    audio.current?.pause();
    setPlaying(null);
    if (!row.audioDatei) return;
    const url = await signAudioUrl(row.audioDatei);
    if (!url) return;
    const a = new Audio(url);
    audio.current = a;
    const end = () => setPlaying((k) => (k === row.key && audio.current === a ? null : k));
    a.onended = end;
    a.onerror = end;
    setPlaying(row.key);
    a.play().catch(end);
  };

  const send = async (row: RecordingRow) => {
    if (!row.sessionPath) return;
    setBusy(row.key + ":send");
    try {
      await recRetryUpload(row.sessionPath);
    } catch {
      /* the list shows what happened */
    }
    // The command's answer is the end of that upload too.
    const path = row.sessionPath;
    setProgress((m) => withoutProgress(m, path));
    setBusy(null);
    void load();
  };

  const recap = async (row: RecordingRow) => {
    setBusy(row.key + ":recap");
    setNotice(null);
    try {
      const r = await ladeRecap(row.docId as number);
      if (!r) {
        setNotice("Zu dieser Aufnahme gibt es noch kein Recap.");
      } else {
        const userId = getUserId();
        const shown = await recapFensterZeigen(userId ? { ...r, userId } : r);
        if (!shown.ok) setNotice(shown.fehler || "Recap ließ sich nicht öffnen");
      }
    } catch {
      setNotice("Recap ließ sich nicht laden");
    }
    setBusy(null);
  };

  if (rows === null) {
    return (
      <div className="flex items-center gap-2 py-4 text-sm text-muted" data-testid="rec-list-loading">
        <Loader2 size={14} className="animate-spin" /> Aufnahmen werden geladen…
      </div>
    );
  }
  if (rows.length === 0)
    return (
      <div className="py-4 text-sm text-muted" data-testid="rec-list-empty">
        Noch keine Aufnahmen.
      </div>
    );

  return (
    <div className="flex flex-col gap-1" data-testid="rec-list">
      {notice && (
        <div className="rounded-lg bg-amber-50 px-3 py-2 text-xs text-amber-800" data-testid="rec-list-notice">
          {notice}
        </div>
      )}
      {rows.map((row, i) => {
        const prog = row.sessionPath ? progress[row.sessionPath] : undefined;
        const uploading = isUploading(row, progress);
        const besitzer = fremderBesitzer(row, getUserId(), serverUrl);
        const canSend = row.offen && !uploading && !row.wirdVerarbeitet && !besitzer;
        const hasDoc = row.docId !== undefined && row.docId !== null && row.docId !== "";
        return (
          <motion.div
            key={row.key + (row.offen ? ":local" : "")}
            initial={{ opacity: 0, y: 4 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ duration: 0.18, delay: Math.min(i, 8) * 0.02 }}
            className="flex items-center gap-3 rounded-xl px-2 py-2 hover:bg-surface-2"
            data-testid="rec-row"
            data-key={row.key}
            data-local={row.offen ? "1" : "0"}
          >
            <button
              type="button"
              disabled={!row.audioDatei}
              title={row.audioDatei ? "Anhören" : "Noch nicht hochgeladen"}
              onClick={() => void play(row)}
              className="grid h-8 w-8 shrink-0 place-items-center rounded-full bg-surface-2 text-foreground disabled:text-muted-2"
              data-testid="rec-play"
            >
              {playing === row.key ? <Pause size={14} /> : row.audioDatei ? <Play size={14} /> : <Mic size={14} />}
            </button>
            <div className="min-w-0 flex-1">
              <div className="truncate text-sm font-medium" data-testid="rec-title">
                {row.titel}
              </div>
              <div className="truncate text-xs text-muted" data-testid="rec-meta">
                {startLabel(row.zeitpunkt)}
                {rowStatus(row, prog, uploading)}
              </div>
              {besitzer && (
                <div className="truncate text-xs text-amber-700" data-testid="rec-owner" title={besitzer}>
                  {besitzer}
                </div>
              )}
              {uploading &&
                (prog ? (
                  <ProgressBar value={prog.pct} label={row.titel} className="mt-1" testId="rec-progress" />
                ) : (
                  <div className="mt-1 h-1 overflow-hidden rounded-full bg-surface-3" data-testid="rec-progress">
                    <div className="h-full w-1/4 animate-pulse rounded-full bg-accent" />
                  </div>
                ))}
            </div>
            {canSend && (
              <button
                type="button"
                onClick={() => void send(row)}
                disabled={busy === row.key + ":send"}
                className="inline-flex h-7 items-center gap-1 rounded-full border border-border px-2.5 text-xs hover:bg-surface-3"
                data-testid="rec-send"
              >
                {busy === row.key + ":send" ? (
                  <Loader2 size={12} className="animate-spin" />
                ) : (
                  <>
                    <Upload size={12} /> Senden
                  </>
                )}
              </button>
            )}
            {hasDoc && isDesktopApp && (
              <button
                type="button"
                title="Recap öffnen"
                onClick={() => void recap(row)}
                disabled={busy === row.key + ":recap"}
                className="inline-flex h-7 items-center gap-1 rounded-full border border-border px-2.5 text-xs hover:bg-surface-3"
                data-testid="rec-recap"
              >
                {busy === row.key + ":recap" ? (
                  <Loader2 size={12} className="animate-spin" />
                ) : (
                  <>
                    <FileText size={12} /> Recap
                  </>
                )}
              </button>
            )}
          </motion.div>
        );
      })}
    </div>
  );
}
