import { useEffect, useState } from "react";
import { ArrowLeft, Check, Loader2 } from "lucide-react";
import { recapHerunterladen, recapTeilen, recapVersandwege, type RecapParts } from "./api";
import { nameFromEmail, type RecordingRecap } from "./recap";
import { Avatar } from "./Avatar";
import { useT } from "../i18n/I18nProvider";

interface Recipient {
  name: string;
  email: string;
}

type Result = { kind: "sending" } | { kind: "sent"; absender: string | null } | { kind: "error"; text: string } | null;

const FORMATS: [string, string][] = [
  ["Markdown", "md"],
  ["PDF", "pdf"],
  ["Word", "docx"],
];

/** The first route of the server's list that is ready, read field by field; null without one. */
function readyRoute(wege: unknown): { weg?: string; absender?: string } | null {
  const list: unknown[] = Array.isArray(wege) ? wege : [];
  for (const w of list) {
    if (!w || typeof w !== "object") continue;
    const route: { bereit?: unknown; weg?: unknown; absender?: unknown } = w;
    if (!route.bereit) continue;
    return {
      weg: typeof route.weg === "string" ? route.weg : undefined,
      absender: typeof route.absender === "string" ? route.absender : undefined,
    };
  }
  return null;
}

function Switch({ on, onChange, label }: { on: boolean; onChange: (v: boolean) => void; label: string }) {
  return (
    <label className="flex cursor-pointer items-center justify-between gap-3 py-1.5 text-sm">
      <span>{label}</span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        onClick={() => onChange(!on)}
        className={`relative h-5 w-9 rounded-full transition-colors ${on ? "bg-accent" : "bg-surface-3"}`}
      >
        <span
          className={`absolute top-0.5 h-4 w-4 rounded-full bg-white shadow transition-transform ${on ? "translate-x-4" : "translate-x-0.5"}`}
        />
      </button>
    </label>
  );
}

/** Sends the recap by e-mail or downloads it as a file. */
export function ShareView({
  recap,
  selected,
  setSelected,
  added,
  setAdded,
  onBack,
}: {
  recap: RecordingRecap;
  selected: string[];
  setSelected: (f: (s: string[]) => string[]) => void;
  added: string[];
  setAdded: (f: (s: string[]) => string[]) => void;
  onBack: () => void;
}) {
  const tr = useT();
  const [parts, setParts] = useState<RecapParts>({ zusammenfassung: true, zusagen: true, transkript: true });
  const [downloading, setDownloading] = useState<string | null>(null);
  const [downloadError, setDownloadError] = useState<string | null>(null);
  const [result, setResult] = useState<Result>(null);
  const [route, setRoute] = useState<{ weg?: string; absender?: string } | null>(null);
  const [entry, setEntry] = useState("");
  const docId = recap.docId ?? null;

  useEffect(() => {
    recapVersandwege()
      .then((wege) => setRoute(readyRoute(wege)))
      .catch(() => {});
  }, []);

  const others: Recipient[] = recap.teilnehmer
    .filter((p) => p && !p.istIch)
    .map((p) => ({ name: p.name ?? "", email: (p.email ?? "").trim() }));
  const extra: Recipient[] = added
    .filter((a) => !others.some((o) => o.email.toLowerCase() === a))
    .map((a) => ({ name: nameFromEmail(a), email: a }));
  const people = [...others, ...extra];
  const sent = result?.kind === "sent";

  const toggle = (email: string) => {
    if (result?.kind === "sent") setResult(null);
    setSelected((s) => (s.includes(email) ? s.filter((x) => x !== email) : [...s, email]));
  };

  const add = () => {
    const v = entry.trim().toLowerCase();
    setEntry("");
    if (!v.includes("@")) return;
    if (!people.some((p) => p.email.toLowerCase() === v)) setAdded((a) => [...a, v]);
    setSelected((s) => (s.includes(v) ? s : [...s, v]));
  };

  const download = async (format: string) => {
    if (docId === null || downloading) return;
    setDownloading(format);
    setDownloadError(null);
    const r = await recapHerunterladen(docId, format, parts);
    if (!r.ok) setDownloadError("Download fehlgeschlagen: " + r.fehler);
    setDownloading(null);
  };

  const sendNow = async () => {
    if (docId === null || selected.length === 0 || result?.kind === "sending" || sent) return;
    setResult({ kind: "sending" });
    const r = await recapTeilen(docId, selected, parts);
    if (r.ok) setResult({ kind: "sent", absender: r.absender ?? null });
    else setResult({ kind: "error", text: r.fehler || "Versand fehlgeschlagen" });
  };

  const taskCount = recap.meineAufgaben.length + recap.fremdeAufgaben.length;
  const turns = recap.beitraege.length;
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="share-view">
      <div className="flex-1 overflow-y-auto px-6 py-4">
        <div className="mb-4 flex items-center gap-2">
          <button
            type="button"
            aria-label={tr("a11y.backToRecap")}
            onClick={onBack}
            className="rounded-full p-1 hover:bg-surface-2"
          >
            <ArrowLeft size={16} />
          </button>
          <h2 className="text-lg font-semibold">Recap teilen</h2>
        </div>
        <h3 className="mb-1 text-xs font-semibold uppercase tracking-wide text-muted">An wen</h3>
        <div className="flex flex-col">
          {people.map((p, i) => {
            const on = p.email !== "" && selected.includes(p.email);
            return (
              <button
                key={p.email || `p-${i}`}
                type="button"
                disabled={!p.email}
                onClick={() => toggle(p.email)}
                className="flex items-center gap-3 rounded-lg px-2 py-1.5 text-left hover:bg-surface-2 disabled:opacity-60"
                data-testid="recipient"
                data-email={p.email}
                data-selected={on ? "1" : "0"}
              >
                <Avatar name={p.name} />
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-sm">{p.name}</span>
                  <span className="block truncate text-xs text-muted">{p.email || "keine Mailadresse bekannt"}</span>
                </span>
                {on && <Check size={14} className="text-accent" />}
              </button>
            );
          })}
        </div>
        <div className="mt-2 flex gap-2">
          <input
            value={entry}
            onChange={(e) => setEntry(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && add()}
            placeholder="Weitere Adresse, z. B. kollegin@firma.de"
            className="h-9 min-w-0 flex-1 rounded-lg border border-border px-2 text-sm"
            data-testid="address-input"
          />
          <button
            type="button"
            onClick={add}
            className="h-9 rounded-lg border border-border px-3 text-sm"
            data-testid="address-add"
          >
            Adresse hinzufügen
          </button>
        </div>
        <h3 className="mb-1 mt-5 text-xs font-semibold uppercase tracking-wide text-muted">Was mitgeschickt wird</h3>
        <Switch
          label="Zusammenfassung & Entscheidungen"
          on={parts.zusammenfassung}
          onChange={(v) => setParts((p) => ({ ...p, zusammenfassung: v }))}
        />
        <Switch
          label={`Wer was zugesagt hat · ${taskCount} ${taskCount === 1 ? "Punkt" : "Punkte"}`}
          on={parts.zusagen}
          onChange={(v) => setParts((p) => ({ ...p, zusagen: v }))}
        />
        <Switch
          label={turns === 1 ? "Transkript · 1 Beitrag" : `Transkript · ${turns} Beiträge`}
          on={parts.transkript}
          onChange={(v) => setParts((p) => ({ ...p, transkript: v }))}
        />
        <div className="mt-4 flex items-center gap-2 text-sm">
          <span className="text-muted">Als Datei:</span>
          {FORMATS.map(([label, f]) => (
            <button
              key={f}
              type="button"
              disabled={docId === null || downloading !== null}
              onClick={() => void download(f)}
              className="inline-flex h-8 items-center gap-1 rounded-lg border border-border px-3 disabled:opacity-50"
            >
              {downloading === f && <Loader2 size={12} className="animate-spin" />}
              {label}
            </button>
          ))}
        </div>
        {downloadError && <p className="mt-2 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700">{downloadError}</p>}
        {route && (
          <p className="mt-4 text-xs text-muted" data-testid="sender-note">
            {route.weg === "resend"
              ? "Wird über marlix verschickt — Antworten gehen an dich."
              : `Wird von ${route.absender ?? ""} verschickt.`}
          </p>
        )}
        {result?.kind === "error" && (
          <p className="mt-2 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700" data-testid="share-error">
            {result.text}
          </p>
        )}
        {result?.kind === "sent" && (
          <p className="mt-2 rounded-lg bg-emerald-50 px-3 py-2 text-sm text-emerald-800" data-testid="share-sent">
            {"Verschickt" + (result.absender ? " von " + result.absender : "") + "."}
          </p>
        )}
      </div>
      <footer className="flex items-center gap-3 border-t border-border px-6 py-3">
        <span className="flex-1 text-sm text-muted" data-testid="share-footer">
          {sent
            ? "Verschickt"
            : selected.length === 0
              ? "Niemand ausgewählt"
              : `Geht an ${selected.length} ${selected.length === 1 ? "Person" : "Personen"}`}
        </span>
        <button type="button" onClick={onBack} className="h-9 rounded-lg border border-border px-4 text-sm">
          Abbrechen
        </button>
        <button
          type="button"
          disabled={selected.length === 0 || docId === null || result?.kind === "sending" || sent}
          onClick={() => void sendNow()}
          className="inline-flex h-9 items-center gap-1 rounded-lg bg-foreground px-4 text-sm text-white disabled:opacity-50"
          data-testid="share-send"
        >
          {result?.kind === "sending" && <Loader2 size={14} className="animate-spin" />}
          Senden
        </button>
      </footer>
    </div>
  );
}
