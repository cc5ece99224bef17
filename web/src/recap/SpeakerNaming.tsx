import { useMemo, useRef, useState } from "react";
import { Loader2, Play, Square } from "lucide-react";
import { signAudioUrl } from "../recording/api";
import { changedEntries, speakerRows, type RecordingRecap, type SpeakerRow } from "./recap";
import { useT } from "../i18n/I18nProvider";

/** "Wer spricht": listen to each speaker and name them. */
export function SpeakerNaming({
  recap,
  saved,
  onSave,
}: {
  recap: RecordingRecap;
  saved: Record<string, string>;
  onSave: (mapping: Record<string, string>) => Promise<string | null>;
}) {
  const tr = useT();
  const rows = useMemo(() => speakerRows(recap, saved), [recap, saved]);
  const [fields, setFields] = useState<Record<string, string>>({});
  const [suggestFor, setSuggestFor] = useState<string | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const [loading, setLoading] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const changed = changedEntries(rows, fields, recap);
  const count = Object.keys(changed).length;
  const allNew = Object.keys(changed).every((l) => !rows.find((r) => r.label === l)?.name);
  const names = recap.teilnehmer.map((p) => p?.name ?? "").filter(Boolean);

  const stop = () => {
    audio.current?.pause();
    audio.current = null;
    setPlaying(null);
  };

  const play = async (row: SpeakerRow) => {
    if (playing === row.label) return stop();
    stop();
    const file = row.speaker?.audio_filename;
    if (!file) return;
    setLoading(row.label);
    const url = await signAudioUrl(file).catch(() => null);
    setLoading(null);
    if (!url) return;
    const a = new Audio(url);
    audio.current = a;
    const from = Number(row.speaker?.rep_start) || 0;
    const to = Number(row.speaker?.rep_end);
    a.onloadedmetadata = () => {
      a.currentTime = from;
    };
    a.ontimeupdate = () => {
      if (Number.isFinite(to) && to > from && a.currentTime >= to) stop();
    };
    a.onended = stop;
    setPlaying(row.label);
    a.play().catch(stop);
  };

  const save = async () => {
    if (count === 0 || saving) return;
    setSaving(true);
    setMessage(await onSave(changed));
    setFields({});
    setSaving(false);
  };

  return (
    <section className="flex flex-col gap-2" data-testid="speakers">
      <h3 className="text-sm font-semibold">Wer spricht</h3>
      <p className="text-xs text-muted">
        Wer spricht? Anhören, Namen eintragen, speichern — marlix erkennt die Stimmen beim nächsten Mal von selbst. Ein
        falscher Name lässt sich hier jederzeit überschreiben.
      </p>
      {rows.map((row) => {
        const value = fields[row.label] ?? row.name;
        const q = value.trim().toLowerCase();
        const suggestions =
          suggestFor === row.label && q
            ? names.filter((n) => n.toLowerCase().includes(q) && n !== value).slice(0, 8)
            : [];
        return (
          <div
            key={row.label}
            className="relative flex items-center gap-2"
            data-testid="speaker-row"
            data-label={row.label}
          >
            {row.speaker?.audio_filename ? (
              <button
                type="button"
                aria-label={playing === row.label ? tr("a11y.stopListening") : tr("a11y.listenVoice")}
                onClick={() => void play(row)}
                className="grid h-7 w-7 shrink-0 place-items-center rounded-full bg-surface-2"
              >
                {loading === row.label ? (
                  <Loader2 size={12} className="animate-spin" />
                ) : playing === row.label ? (
                  <Square size={11} />
                ) : (
                  <Play size={12} />
                )}
              </button>
            ) : (
              <span className="h-7 w-7 shrink-0" />
            )}
            <span className="w-28 shrink-0 truncate text-sm">{row.label}</span>
            <span className="text-muted">→</span>
            <div className="relative min-w-0 flex-1">
              <input
                value={value}
                placeholder="Name…"
                onChange={(e) => {
                  setFields((f) => ({ ...f, [row.label]: e.target.value }));
                  setSuggestFor(row.label);
                }}
                onKeyDown={(e) => {
                  if (e.key === "Escape") setSuggestFor(null);
                  if (e.key === "Enter" && value.trim()) void save();
                }}
                onBlur={() => setTimeout(() => setSuggestFor((s) => (s === row.label ? null : s)), 150)}
                className="h-8 w-full rounded-lg border border-border px-2 text-sm"
                data-testid="speaker-input"
              />
              {suggestions.length > 0 && (
                <div className="absolute left-0 right-0 top-9 z-10 rounded-lg border border-border bg-surface p-1 shadow-lg">
                  {suggestions.map((n) => (
                    <button
                      key={n}
                      type="button"
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => {
                        setFields((f) => ({ ...f, [row.label]: n }));
                        setSuggestFor(null);
                      }}
                      className="block w-full truncate rounded px-2 py-1 text-left text-sm hover:bg-surface-2"
                    >
                      {n}
                    </button>
                  ))}
                </div>
              )}
            </div>
            {row.name && fields[row.label] === undefined && (
              <span className="text-xs text-emerald-700">zugeordnet</span>
            )}
          </div>
        );
      })}
      <div className="flex items-center gap-3">
        <button
          type="button"
          disabled={count === 0 || saving}
          onClick={() => void save()}
          className="h-8 rounded-full bg-foreground px-3 text-xs font-medium text-white disabled:opacity-50"
          data-testid="speaker-save"
        >
          {count === 0 ? "Gespeichert" : `${count} ${allNew ? "zuordnen" : "übernehmen"}`}
        </button>
        {message && <span className="text-xs text-red-700">{message}</span>}
      </div>
    </section>
  );
}
