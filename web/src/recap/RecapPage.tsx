import { useCallback, useEffect, useMemo, useState } from "react";
import { CalendarDays, Check, ChevronDown, X } from "lucide-react";
import { assignSpeakers, ladeRecap, recapTermine, recapTerminSetzen, type RecapEventChoice } from "./api";
import { createTodo, updateTodoStatus } from "../todos/api";
import { getUserId, setUserId } from "../lib/api";
import { decodePayload, hhmm, isObject, nowSec, queryParam } from "../meeting/payload";
import {
  SAMPLE_RECAP,
  isTodoId,
  normalizeRecap,
  speakerRows,
  todoText,
  turnSpeaker,
  type RecapTask,
  type RecordingRecap,
} from "./recap";
import { closeOwnWindow } from "../meeting/window";
import { Avatar } from "./Avatar";
import { ShareView } from "./ShareView";
import { SpeakerNaming } from "./SpeakerNaming";
import { RevealedList } from "./RevealedList";
import { useT } from "../i18n/I18nProvider";

const SOURCE_BADGE: Record<string, string> = {
  teams: "aus Teams-Aufnahme",
  zoom: "aus Zoom-Aufnahme",
  meet: "aus Meet-Aufnahme",
};

function readPayload(): RecordingRecap | null {
  const raw = queryParam("p");
  if (!raw) return null;
  const p = decodePayload(raw);
  if (p === null) console.warn("RECAP Nutzlast nicht lesbar:", raw.slice(0, 80));
  return isObject(p) ? normalizeRecap(p, nowSec()) : null;
}

function dateLine(r: RecordingRecap): string {
  const d = new Date(r.startTs * 1000);
  const now = new Date();
  const sameDay = d.toDateString() === now.toDateString();
  let s =
    (sameDay ? "Heute · " : "") + d.toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "long" });
  s += " · " + hhmm(r.startTs);
  if (typeof r.endTs === "number" && Math.floor(r.endTs / 60) !== Math.floor(r.startTs / 60))
    s += " – " + hhmm(r.endTs);
  if (typeof r.dauerSek === "number" && r.dauerSek > 0) {
    s += " · " + (r.dauerSek >= 60 ? `${Math.round(r.dauerSek / 60)} Min` : `${Math.round(r.dauerSek)} Sek`);
  }
  return s;
}

const presetRecipients = (r: RecordingRecap) =>
  r.teilnehmer.filter((p) => p && !p.istIch && (p.email ?? "").trim() !== "").map((p) => (p.email ?? "").trim());

function adoptedOf(r: RecordingRecap): Set<string> {
  return new Set([...r.meineAufgaben, ...r.fremdeAufgaben].filter((t) => t.uebernommen).map((t) => t.id));
}

interface Termine {
  kandidaten?: { eventId: string; titel?: string; abstandMin?: number; teilnehmerZahl?: number }[];
  aktuell?: { eventId: string; titel?: string } | null;
  ohneTermin?: boolean;
}

function MeetingChip({
  docId,
  title,
  onChosen,
}: {
  docId: number;
  title: string | null;
  onChosen: (r: RecordingRecap | null) => void;
}) {
  const [open, setOpen] = useState(false);
  const [data, setData] = useState<Termine | null>(null);
  const [busy, setBusy] = useState(false);
  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (next && data === null)
      recapTermine(docId)
        .then((d) => setData(d ?? {}))
        .catch(() => setData({}));
  };
  const choose = async (eventId: string | null) => {
    setBusy(true);
    const r = await recapTerminSetzen(docId, eventId).catch((): RecapEventChoice => ({ ok: false }));
    setBusy(false);
    if (r?.ok && isObject(r.recap)) {
      setOpen(false);
      setData(null);
      onChosen(normalizeRecap(r.recap, nowSec()));
    }
  };
  const current = data?.aktuell?.eventId ?? null;
  return (
    <div className="relative">
      <button
        type="button"
        onClick={toggle}
        className="inline-flex h-7 items-center gap-1.5 rounded-full border border-border px-3 text-xs"
        data-testid="meeting-chip"
      >
        <CalendarDays size={13} />
        {title ?? "Kein Termin"}
        <ChevronDown size={12} />
      </button>
      {open && (
        <div
          className="absolute left-0 top-8 z-20 w-80 rounded-xl border border-border bg-surface p-1 shadow-xl"
          data-testid="meeting-list"
        >
          {data === null ? (
            <div className="px-3 py-2 text-sm text-muted">Lade…</div>
          ) : (
            <>
              {(data.kandidaten ?? []).length === 0 && (
                <div className="px-3 py-2 text-sm text-muted">Kein Termin in der Nähe der Aufnahme.</div>
              )}
              {(data.kandidaten ?? []).map((k) => (
                <button
                  key={k.eventId}
                  type="button"
                  disabled={busy}
                  onClick={() => void choose(k.eventId)}
                  className="flex w-full items-start gap-2 rounded-lg px-2 py-1.5 text-left text-sm hover:bg-surface-2 disabled:opacity-50"
                >
                  <span
                    className={`mt-1 h-3 w-3 shrink-0 rounded-full border ${k.eventId === current ? "border-accent bg-accent" : "border-muted-2"}`}
                    aria-hidden
                  />
                  <span className="min-w-0">
                    <span className="block truncate">{k.titel ?? ""}</span>
                    <span className="block text-xs text-muted">
                      {k.abstandMin === 0 ? "gleiche Zeit" : `${k.abstandMin ?? 0} Min daneben`}
                      {(k.teilnehmerZahl ?? 0) > 0 ? ` · ${k.teilnehmerZahl} Teilnehmer` : ""}
                    </span>
                  </span>
                </button>
              ))}
              <hr className="my-1 border-border" />
              <button
                type="button"
                disabled={busy}
                onClick={() => void choose(null)}
                className="flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left text-sm hover:bg-surface-2 disabled:opacity-50"
                data-testid="no-meeting"
              >
                <span
                  className={`h-3 w-3 shrink-0 rounded-full border ${data.ohneTermin ? "border-accent bg-accent" : "border-muted-2"}`}
                  aria-hidden
                />
                Ohne Termin — eigener Eintrag
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function TaskRow({
  task,
  own,
  adopted,
  failed,
  onAdopt,
}: {
  task: RecapTask;
  own: boolean;
  adopted: boolean;
  failed: boolean;
  onAdopt: () => void;
}) {
  const who = own ? "Du" : (task.person ?? "");
  const meta = [who, task.faellig, task.quelleZeit ? "aus " + task.quelleZeit : ""].filter(Boolean).join(" · ");
  return (
    <div className="flex items-center gap-3 py-2" data-testid={own ? "own-task" : "other-task"} data-id={task.id}>
      {own ? <Avatar name="DU" text="DU" /> : <Avatar name={task.person ?? ""} />}
      <div className="min-w-0 flex-1">
        <div className={`text-sm ${adopted ? "text-muted line-through" : ""}`}>{task.text}</div>
        <div className="text-xs text-muted">{meta}</div>
        {failed && (
          <div className="text-xs text-red-600" role="alert" data-testid="adopt-failed">
            Nicht übernommen — bitte erneut versuchen
          </div>
        )}
      </div>
      <button
        type="button"
        disabled={adopted}
        onClick={onAdopt}
        className="inline-flex h-8 shrink-0 items-center gap-1 rounded-full border border-border px-3 text-xs disabled:opacity-60"
        data-testid="adopt"
      >
        {adopted ? (
          <>
            <Check size={12} /> Übernommen
          </>
        ) : own ? (
          "Übernehmen"
        ) : (
          "Nachfassen"
        )}
      </button>
    </div>
  );
}

function without(set: Set<string>, id: string): Set<string> {
  if (!set.has(id)) return set;
  const n = new Set(set);
  n.delete(id);
  return n;
}

/** Adopts a task as a to-do; answers whether the server took it. */
export async function adoptTask(task: RecapTask, own: boolean): Promise<boolean> {
  if (own && isTodoId(task.id)) return updateTodoStatus(Number(task.id), "open");
  return createTodo(todoText(task, own));
}

/** The recap window: summary, tasks, speakers, transcript and the share view. */
export function RecapPage() {
  const tr = useT();
  const initial = useMemo(readPayload, []);
  const sample = initial === null;
  const [recap, setRecap] = useState<RecordingRecap>(initial ?? SAMPLE_RECAP);
  const [adopted, setAdopted] = useState<Set<string>>(() => adoptedOf(initial ?? SAMPLE_RECAP));
  /** Tasks whose adoption the server refused; they can be adopted again. */
  const [failed, setFailed] = useState<Set<string>>(() => new Set());
  const [view, setView] = useState<"recap" | "teilen">(() => (queryParam("ansicht") === "teilen" ? "teilen" : "recap"));
  const [selected, setSelected] = useState<string[]>(() => presetRecipients(initial ?? SAMPLE_RECAP));
  const [added, setAdded] = useState<string[]>([]);
  const [meetingTitle, setMeetingTitle] = useState<string | null>(null);
  const [saved, setSaved] = useState<Record<string, string>>({});
  const [transcriptOpen, setTranscriptOpen] = useState(false);
  const dark = useMemo(() => queryParam("dark") === "1", []);
  const docId = typeof recap.docId === "number" ? recap.docId : null;

  const readMeeting = useCallback((id: number) => {
    recapTermine(id)
      .then((t: Termine) => setMeetingTitle(t?.aktuell?.titel ?? (t?.ohneTermin ? "Ohne Termin" : null)))
      .catch(() => {});
  }, []);

  const replace = useCallback((r: RecordingRecap) => {
    setRecap(r);
    setSelected(presetRecipients(r));
    setAdopted((a) => new Set([...a, ...adoptedOf(r)]));
  }, []);

  useEffect(() => {
    if (!initial) return;
    if (initial.userId && !getUserId()) setUserId(initial.userId);
    const id = typeof initial.docId === "number" ? initial.docId : null;
    if (id === null) return;
    readMeeting(id);
    if (initial.beitraege.length === 0) {
      ladeRecap(id)
        .then((r) => {
          if (isObject(r) && Array.isArray(r.beitraege) && r.beitraege.length > 0)
            setRecap((cur) => ({ ...cur, beitraege: r.beitraege as RecordingRecap["beitraege"] }));
        })
        .catch(() => {});
    }
  }, [initial, readMeeting]);

  const reload = useCallback(async () => {
    if (docId === null) return;
    const r = await ladeRecap(docId).catch(() => null);
    if (!isObject(r)) return;
    replace({ ...normalizeRecap(r, nowSec()), docId, userId: recap.userId });
  }, [docId, recap.userId, replace]);

  const adopt = async (task: RecapTask, own: boolean) => {
    setAdopted((a) => new Set(a).add(task.id));
    setFailed((f) => without(f, task.id));
    if (sample) return;
    const ok = await adoptTask(task, own).catch(() => false);
    if (!ok) {
      setAdopted((a) => without(a, task.id));
      setFailed((f) => new Set(f).add(task.id));
    }
  };

  const saveSpeakers = async (mapping: Record<string, string>): Promise<string | null> => {
    if (docId === null) return null;
    const r = await assignSpeakers(docId, mapping);
    const applied: Record<string, string> = isObject(r?.applied) ? (r.applied as Record<string, string>) : {};
    const n = Object.keys(applied).length;
    const sent = Object.keys(mapping).length;
    if (n > 0) {
      setSaved((s) => ({ ...s, ...applied }));
      await reload();
    }
    if (n === 0) return "Zuordnung fehlgeschlagen — bitte erneut versuchen";
    if (n < sent) return `${n} von ${sent} gespeichert — Rest bitte erneut`;
    return null;
  };

  const rows = speakerRows(recap, saved);
  const own = recap.meineAufgaben;
  const openOwn = own.filter((t) => !adopted.has(t.id)).length;
  const ownAdopted = own.length - openOwn;
  const ownFailed = own.filter((t) => failed.has(t.id)).length;
  const names = recap.teilnehmer.map((p) => p?.name ?? "").filter(Boolean);

  return (
    <div
      className={`${dark ? "dark " : ""}flex h-screen flex-col bg-surface text-foreground dark:bg-zinc-950 dark:text-zinc-100`}
      data-testid="recap-page"
      data-page="recap"
      data-view={view}
    >
      <header
        className="flex h-11 shrink-0 items-center gap-2 border-b border-border pl-[88px] pr-3"
        data-marlix-drag-region
      >
        <img src="/icon-marlix.png" alt="" className="h-5 w-5" />
        <span className="text-sm font-semibold">Recap</span>
        {recap.quelle && SOURCE_BADGE[recap.quelle] && (
          <span className="rounded-full bg-surface-2 px-2 py-0.5 text-[11px] text-muted">
            {SOURCE_BADGE[recap.quelle]}
          </span>
        )}
        <span className="ml-auto rounded-full bg-emerald-100 px-2 py-0.5 text-[11px] font-medium text-emerald-700">
          Aufnahme verarbeitet
        </span>
        <button
          type="button"
          aria-label={tr("common.close")}
          onClick={() => void closeOwnWindow()}
          className="rounded-full p-1 text-muted hover:bg-surface-2"
        >
          <X size={15} />
        </button>
      </header>
      {sample && (
        <div className="bg-amber-50 px-6 py-1.5 text-xs text-amber-800" data-testid="sample-banner">
          Beispiel-Inhalt — die Seite wurde ohne Nutzlast aufgerufen.
        </div>
      )}
      {view === "teilen" ? (
        <ShareView
          recap={recap}
          selected={selected}
          setSelected={setSelected}
          added={added}
          setAdded={setAdded}
          onBack={() => setView("recap")}
        />
      ) : (
        <>
          <div className="flex-1 overflow-y-auto px-6 py-5">
            <h1 className="text-2xl font-semibold" data-testid="recap-title">
              {recap.titel}
            </h1>
            <p className="mt-1 text-sm text-muted" data-testid="recap-when">
              {dateLine(recap)}
            </p>
            <div className="mt-3 flex flex-wrap items-center gap-3">
              {docId !== null && (
                <MeetingChip
                  docId={docId}
                  title={meetingTitle}
                  onChosen={(r) => {
                    if (r) {
                      replace({ ...r, docId, userId: recap.userId });
                      readMeeting(docId);
                    }
                  }}
                />
              )}
              {names.length > 0 && (
                <div className="flex items-center gap-2 text-sm text-muted" data-testid="participants">
                  <span className="flex -space-x-1.5">
                    {names.slice(0, 5).map((n, i) => (
                      <Avatar key={i} name={n} />
                    ))}
                  </span>
                  {names.length > 5 && <span>+{names.length - 5}</span>}
                  <span className="truncate">{names.join(", ")}</span>
                </div>
              )}
            </div>

            {docId !== null && recap.sprecher.length > 0 && (
              <div className="mt-6">
                <SpeakerNaming recap={recap} saved={saved} onSave={saveSpeakers} />
              </div>
            )}

            <section className="mt-6" data-testid="summary">
              <h2 className="mb-1 text-sm font-semibold">Das Wichtigste</h2>
              {recap.kern.trim() === "" && recap.punkte.length === 0 ? (
                <p className="text-sm text-muted">
                  Zu kurz für eine Zusammenfassung — unter etwa einer halben Minute gibt es nichts zusammenzufassen.
                </p>
              ) : (
                <>
                  {recap.kern && <p className="text-sm leading-relaxed">{recap.kern}</p>}
                  {recap.punkte.length > 0 && (
                    <ul className="mt-2 list-disc pl-5 text-sm">
                      {recap.punkte.map((p, i) => (
                        <li key={i}>{p}</li>
                      ))}
                    </ul>
                  )}
                </>
              )}
            </section>

            <section className="mt-6" data-testid="own-tasks">
              <h2 className="mb-1 flex items-center gap-2 text-sm font-semibold">
                Deine Aufgaben
                {own.length > 0 && (
                  <span
                    className="text-xs font-normal text-muted"
                    data-testid="own-counter"
                  >{`${ownAdopted}/${own.length} übernommen`}</span>
                )}
              </h2>
              {own.length === 0 ? (
                <p className="text-sm text-muted">Für dich wurde nichts zugesagt.</p>
              ) : (
                own.map((t, i) => (
                  <TaskRow
                    key={t.id || i}
                    task={t}
                    own
                    adopted={adopted.has(t.id)}
                    failed={failed.has(t.id)}
                    onAdopt={() => void adopt(t, true)}
                  />
                ))
              )}
            </section>

            <section className="mt-6" data-testid="other-tasks">
              <h2 className="mb-1 text-sm font-semibold">Zugesagt von anderen</h2>
              {recap.fremdeAufgaben.length === 0 ? (
                <p className="text-sm text-muted">Niemand sonst hat etwas zugesagt.</p>
              ) : (
                <>
                  <p className="text-xs text-muted">Nicht deine Aufgaben — sie gehen im Recap an die Teilnehmenden.</p>
                  {recap.fremdeAufgaben.map((t, i) => (
                    <TaskRow
                      key={t.id || i}
                      task={t}
                      own={false}
                      adopted={adopted.has(t.id)}
                      failed={failed.has(t.id)}
                      onAdopt={() => void adopt(t, false)}
                    />
                  ))}
                </>
              )}
            </section>

            <section className="mt-6 pb-4" data-testid="transcript">
              <button
                type="button"
                onClick={() => setTranscriptOpen((o) => !o)}
                className="flex items-center gap-2 text-sm font-semibold"
                data-testid="transcript-toggle"
              >
                Transkript
                <span className="text-xs font-normal text-muted">{recap.beitraege.length} Beiträge</span>
                <ChevronDown size={14} className={`transition-transform ${transcriptOpen ? "rotate-180" : ""}`} />
              </button>
              {transcriptOpen && (
                <div className="mt-2 flex flex-col gap-2">
                  <RevealedList
                    items={recap.beitraege}
                    render={(t, i) => (
                      <div key={i} className="text-sm" data-testid="turn">
                        <span className="mr-2 text-xs tabular-nums text-muted">{t.zeit ?? ""}</span>
                        <span className="mr-2 font-medium" data-testid="turn-speaker">
                          {turnSpeaker(t.sprecher ?? "", rows, saved)}
                        </span>
                        <span>{t.text ?? ""}</span>
                      </div>
                    )}
                  />
                </div>
              )}
            </section>
          </div>
          <footer className="flex items-center gap-3 border-t border-border px-6 py-3">
            <span className="flex-1 text-sm text-muted" data-testid="recap-footer">
              {ownFailed > 0 ? (
                <span className="text-red-600" data-testid="adopt-all-failed">
                  {ownFailed === 1 ? "1 Aufgabe nicht übernommen" : `${ownFailed} Aufgaben nicht übernommen`} — bitte
                  erneut versuchen
                </span>
              ) : openOwn === 0 ? (
                "Alles übernommen"
              ) : (
                `${openOwn} ${openOwn === 1 ? "Aufgabe wartet" : "Aufgaben warten"} auf dich`
              )}
            </span>
            <button
              type="button"
              onClick={() => setView("teilen")}
              className="h-9 rounded-lg border border-border px-4 text-sm"
              data-testid="to-share"
            >
              Teilen
            </button>
            <button
              type="button"
              disabled={openOwn === 0}
              onClick={() => {
                // Each open task is adopted as its own button does: created or reopened on the
                // server, and marked open again (with its failure shown) when that fails.
                for (const t of own) if (!adopted.has(t.id)) void adopt(t, true);
              }}
              className="h-9 rounded-lg bg-foreground px-4 text-sm text-white disabled:opacity-50"
              data-testid="adopt-all"
            >
              Alle übernehmen
            </button>
          </footer>
        </>
      )}
    </div>
  );
}
