// A small player for a recording's audio, signed by the knowledge server.
import { useEffect, useRef, useState } from "react";
import { Pause, Play } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { signAudioUrl } from "../recording/api";

/** Minutes, ":" and two-digit seconds; "0:00" for unknown values. */
export function clockText(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function AudioStrip({ filename }: { filename: string }) {
  const tr = useT();
  const [src, setSrc] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const [pos, setPos] = useState(0);
  const [duration, setDuration] = useState(NaN);
  const audio = useRef<HTMLAudioElement>(null);

  useEffect(() => {
    let live = true;
    setSrc(null);
    signAudioUrl(filename)
      .then((u) => live && setSrc(u))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [filename]);

  const toggle = () => {
    const a = audio.current;
    if (!a) return;
    if (a.paused) void a.play().catch(() => setPlaying(false));
    else a.pause();
  };

  const share = Number.isFinite(duration) && duration > 0 ? Math.min(1, pos / duration) : 0;
  return (
    <div className="my-4 flex items-center gap-3 rounded-xl bg-white/5 px-3 py-2" data-testid="audio-strip">
      <button
        type="button"
        disabled={!src}
        onClick={toggle}
        aria-label={playing ? "Pause" : tr("panels.preview.play")}
        title={playing ? "Pause" : tr("panels.preview.play")}
        className="flex h-8 w-8 items-center justify-center rounded-full bg-white text-zinc-900 disabled:opacity-40"
      >
        {playing ? <Pause size={14} /> : <Play size={14} />}
      </button>
      <div
        className="relative h-1.5 flex-1 cursor-pointer overflow-hidden rounded-full bg-white/15"
        role="slider"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(share * 100)}
        onClick={(e) => {
          const a = audio.current;
          if (!a || !Number.isFinite(duration) || duration <= 0) return;
          const r = e.currentTarget.getBoundingClientRect();
          a.currentTime = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) * duration;
        }}
      >
        <div className="h-full origin-left rounded-full bg-white" style={{ transform: `scaleX(${share})` }} />
      </div>
      <span className="shrink-0 text-xs tabular-nums text-zinc-400">
        {clockText(pos)} / {clockText(duration)}
      </span>
      {src && (
        <audio
          ref={audio}
          src={src}
          preload="metadata"
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onEnded={() => setPlaying(false)}
          onTimeUpdate={(e) => setPos(e.currentTarget.currentTime)}
          onLoadedMetadata={(e) => setDuration(e.currentTarget.duration)}
          onDurationChange={(e) => setDuration(e.currentTarget.duration)}
        />
      )}
    </div>
  );
}
