import { useCallback, useEffect, useRef, useState } from "react";
import { Loader2, Pause, Play } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { isDesktopApp, openExternal } from "../lib/api";
import {
  recCaptureVoiceReference,
  recCheckMicPermission,
  recCloseWindow,
  recGetUserSettings,
  recGetVoiceReference,
  recHasVoiceReference,
  recListDevices,
  recRequestMicPermission,
  recSetUserSettings,
  recStart,
  recStatus,
  type AudioDevice,
} from "./native";
import { recLog } from "../lib/appLog";
import { emit } from "../shell/bridge";
import { RecordingList } from "./RecordingList";
import { errorMessage, sleep } from "../lib/util";
import { startFailure } from "./startError";

const VOICE_SECONDS = 6;
const PERMISSION_POLLS = 30;
// The microphone page of the system's privacy settings.
const MIC_SETTINGS_URL = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

function DeviceOption({ d }: { d: AudioDevice }) {
  const name = String(d.name ?? "");
  return <option value={name}>{name + (d.is_default ? "  (default)" : "")}</option>;
}

function PermissionBox({ permission, onAllow }: { permission: string; onAllow: () => void }) {
  const tr = useT();
  const dot =
    permission === "authorized" ? "bg-emerald-500" : permission === "notdetermined" ? "bg-amber-500" : "bg-red-500";
  const state =
    permission === "authorized"
      ? tr("chat.recPage.permGranted")
      : permission === "notdetermined"
        ? tr("chat.recPage.permAsk")
        : tr("chat.recPage.permDenied");
  return (
    <div className="flex flex-col gap-1.5 rounded-xl border border-border p-3 text-sm" data-testid="perm-box">
      <div className="flex items-center gap-2">
        <span className={`h-2 w-2 rounded-full ${dot}`} aria-hidden />
        <span className="flex-1">
          {tr("chat.recPage.permMic")}: {state}
        </span>
        {permission === "notdetermined" && (
          <button type="button" onClick={onAllow} className="rounded-full bg-foreground px-3 py-1 text-xs text-white">
            {tr("chat.recPage.permAllow")}
          </button>
        )}
        {(permission === "denied" || permission === "restricted") && (
          <button
            type="button"
            onClick={() => void openExternal(MIC_SETTINGS_URL)}
            className="rounded-full border border-border px-3 py-1 text-xs"
          >
            {tr("chat.recPage.permSettings")}
          </button>
        )}
      </div>
      <div className="flex items-center gap-2 text-muted">
        <span className="h-2 w-2 rounded-full bg-zinc-400" aria-hidden />
        {tr("chat.recPage.permSys")}: {tr("chat.recPage.permSysHint")}
      </div>
    </div>
  );
}

/** The recording setup window: permission, devices, voice sample, start, and the list. */
export function RecordingPage() {
  const tr = useT();
  const [desktop, setDesktop] = useState(false);
  const [permission, setPermission] = useState<string | null>(null);
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [mic, setMic] = useState("");
  const [sys, setSys] = useState("");
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const [starting, setStarting] = useState(false);
  const [sampleSaved, setSampleSaved] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [running, setRunning] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const sample = useRef<string | null>(null);
  const sound = useRef<HTMLAudioElement | null>(null);
  const alive = useRef(true);

  const reloadDevices = useCallback(() => {
    recListDevices()
      .then((d) => alive.current && Array.isArray(d) && setDevices(d))
      .catch(() => {});
  }, []);

  useEffect(() => {
    alive.current = true;
    setDesktop(isDesktopApp);
    if (!isDesktopApp) return;
    recCheckMicPermission()
      .then((p) => alive.current && setPermission(String(p).toLowerCase()))
      .catch(() => {});
    recHasVoiceReference()
      .then((v) => alive.current && setSampleSaved(v))
      .catch(() => {});
    recStatus()
      .then((m) => alive.current && setRunning(m?.state === "recording" || m?.state === "paused"))
      .catch(() => {});
    reloadDevices();
    recGetUserSettings()
      .then((s) => {
        if (!alive.current) return;
        setMic(s?.mic_device ?? "");
        setSys(s?.sys_device ?? "");
      })
      .catch(() => {})
      .finally(() => alive.current && setSettingsLoaded(true));
    return () => {
      alive.current = false;
      sound.current?.pause();
    };
  }, [reloadDevices]);

  const choose = (nextMic: string, nextSys: string) => {
    setMic(nextMic);
    setSys(nextSys);
    if (!settingsLoaded) return;
    recSetUserSettings({ mic_device: nextMic || null, sys_device: nextSys || null }).catch(() => {});
  };

  const allow = async () => {
    await recRequestMicPermission().catch(() => {});
    for (let i = 0; i < PERMISSION_POLLS && alive.current; i++) {
      await sleep(1000);
      let p: string | null;
      try {
        p = String(await recCheckMicPermission()).toLowerCase();
      } catch {
        p = null;
      }
      if (p === null || !alive.current) continue;
      setPermission(p);
      if (p !== "notdetermined") return;
    }
  };

  const capture = async () => {
    if (capturing) return;
    setError(null);
    setCapturing(true);
    setCountdown(VOICE_SECONDS);
    const timer = setInterval(() => setCountdown((c) => Math.max(0, c - 1)), 1000);
    try {
      await recCaptureVoiceReference(mic || null, VOICE_SECONDS);
      setSampleSaved(true);
      sample.current = null;
      sound.current?.pause();
      sound.current = null;
      setPlaying(false);
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      clearInterval(timer);
      setCountdown(0);
      setCapturing(false);
    }
  };

  const playSample = async () => {
    if (playing) {
      sound.current?.pause();
      setPlaying(false);
      return;
    }
    try {
      if (sample.current === null) sample.current = await recGetVoiceReference();
      if (sample.current === null) return;
      const a = new Audio("data:audio/wav;base64," + sample.current);
      sound.current = a;
      a.onended = () => setPlaying(false);
      a.currentTime = 0;
      setPlaying(true);
      await a.play();
    } catch (e) {
      setPlaying(false);
      setError(errorMessage(e));
    }
  };

  const start = async () => {
    if (starting) return;
    setError(null);
    setStarting(true);
    recLog(`Start geklickt — mic=${mic || "(System-Default)"}, sys=${sys || "(global)"}`);
    try {
      await recStart({ title: "", micDevice: mic || null, sysDevice: sys || null });
    } catch (e) {
      recLog("rec_start FEHLGESCHLAGEN: " + errorMessage(e), "error");
      // The user reads the sentence, not the code in front of it.
      setError(startFailure(errorMessage(e)).text || errorMessage(e));
      setStarting(false);
      return;
    }
    recLog("rec_start zurückgekehrt — Aufnahme läuft");
    try {
      await emit("rec-started", {});
    } catch (e) {
      console.warn("emit rec-started failed:", e);
    }
    try {
      await recCloseWindow();
    } catch (e) {
      console.warn("rec_close_window failed:", e);
      setError(tr("chat.recording.backgroundHint"));
    }
  };

  const heading = <h2 className="text-sm font-semibold">Deine Aufnahmen</h2>;
  if (!desktop) {
    return (
      <main
        className="mx-auto flex w-full max-w-md flex-col gap-4 p-5"
        data-testid="recording-page"
        data-page="recording"
        data-desktop="0"
      >
        <p className="rounded-xl bg-surface-2 p-3 text-sm text-muted">Aufnehmen funktioniert nur in der Desktop-App.</p>
        {heading}
        <RecordingList />
      </main>
    );
  }

  const inputs = devices.filter((d) => d.kind === "input");
  const outputs = devices.filter((d) => d.kind === "output");
  const select = "h-9 w-full rounded-lg border border-border bg-surface px-2 text-sm disabled:opacity-60";
  return (
    <main
      className="mx-auto flex w-full max-w-md flex-col gap-4 p-5"
      data-testid="recording-page"
      data-page="recording"
      data-desktop="1"
    >
      {running && (
        <p className="rounded-xl bg-red-50 p-3 text-sm text-red-800" data-testid="rec-running-note">
          Eine Aufnahme läuft gerade. Beenden und senden kannst du sie oben im Hauptfenster.
        </p>
      )}
      {permission !== null && permission !== "notapplicable" && (
        <PermissionBox permission={permission} onAllow={() => void allow()} />
      )}
      <div className="grid grid-cols-[auto_1fr] items-center gap-x-3 gap-y-2 text-sm">
        <label htmlFor="rec-mic" className="text-muted">
          Mic
        </label>
        <select
          id="rec-mic"
          className={select}
          value={mic}
          disabled={starting}
          onFocus={reloadDevices}
          onChange={(e) => choose(e.target.value, sys)}
          data-testid="mic-select"
        >
          <option value="">System default</option>
          {inputs.map((d, i) => (
            <DeviceOption key={i} d={d} />
          ))}
        </select>
        <label htmlFor="rec-sys" className="text-muted">
          Sys
        </label>
        <select
          id="rec-sys"
          className={select}
          value={sys}
          title={tr("chat.recPage.sysAudioTitle")}
          disabled={starting}
          onFocus={reloadDevices}
          onChange={(e) => choose(mic, e.target.value)}
          data-testid="sys-select"
        >
          <option value="">System default (global tap)</option>
          {outputs.map((d, i) => (
            <DeviceOption key={i} d={d} />
          ))}
        </select>
      </div>
      <div className="flex items-center gap-3 rounded-xl border border-border p-3" data-testid="voice-box">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">
            {tr("chat.recPage.voiceRefTitle")}
            {sampleSaved && !capturing && (
              <span className="ml-2 text-xs font-normal text-emerald-700">{tr("chat.recPage.voiceRefSaved")}</span>
            )}
          </div>
          <div className="text-xs text-muted">
            {capturing ? tr("chat.recPage.voiceRefSpeaking") : tr("chat.recPage.voiceRefHint")}
          </div>
        </div>
        {sampleSaved && !capturing && (
          <button
            type="button"
            onClick={() => void playSample()}
            className="inline-flex h-8 items-center gap-1 rounded-full border border-border px-3 text-xs"
            data-testid="voice-play"
          >
            {playing ? <Pause size={12} /> : <Play size={12} />}
            {playing ? "Pause" : tr("chat.recording.listen")}
          </button>
        )}
        <button
          type="button"
          onClick={() => void capture()}
          disabled={capturing || starting}
          className="h-8 rounded-full bg-surface-2 px-3 text-xs font-medium disabled:opacity-60"
          data-testid="voice-capture"
        >
          {capturing
            ? tr("chat.recPage.voiceRefCountdown", { sec: countdown })
            : sampleSaved
              ? tr("chat.recPage.voiceRefReRecord")
              : tr("chat.recPage.voiceRefRecord")}
        </button>
      </div>
      <button
        type="button"
        onClick={() => void start()}
        disabled={starting}
        className="inline-flex h-11 w-full items-center justify-center gap-2 rounded-xl bg-foreground text-sm font-semibold text-white disabled:opacity-70"
        data-testid="rec-start"
      >
        {starting ? (
          <>
            <Loader2 size={16} className="animate-spin" /> {tr("chat.recPage.starting")}
          </>
        ) : (
          <>
            <span className="h-2.5 w-2.5 rounded-full bg-red-500" aria-hidden /> {tr("chat.recording.start")}
          </>
        )}
      </button>
      <p className="text-center text-xs text-muted">
        {tr("chat.recPage.consent1")}
        <br />
        {tr("chat.recPage.consent2")}
      </p>
      {error && (
        <p className="rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700" data-testid="rec-error">
          {error}
        </p>
      )}
      <hr className="border-border" />
      {heading}
      <RecordingList />
    </main>
  );
}
