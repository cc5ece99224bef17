import { ArrowLeft, FileAudio, NotebookPen, Repeat } from "lucide-react";
import { useEffect, useState } from "react";
import { useLocale, useT } from "../i18n/I18nProvider";
import { fetchCalendarRecording } from "./api";
import { getUserId } from "../lib/api";
import { ladeRecap } from "../recap/api";
import { recapFensterZeigen } from "../recap/native";
import { vorbereitenFensterZeigen } from "../meeting/native";
import { attendeeInitials, eventEnd, hourText, parseDayKey, segmentEndText, startHour, eventDayKey } from "./";
import { tsToSeconds, type CalendarEvent } from "../inbox";
import { showToast } from "../toast/toast";

export interface EventDetailProps {
  event: CalendarEvent;
  backLabel: string;
  onBack: () => void;
}

interface RecordingInfo {
  found: boolean;
  doc_id?: number;
  transcript?: string;
  speakers?: unknown[];
}

const LOOKUP_REPEAT_MS = 4000;
const LOOKUP_MAX_REPEATS = 6;

export function EventDetail({ event, backLabel, onBack }: EventDetailProps) {
  const tr = useT();
  const locale = useLocale();
  const [recording, setRecording] = useState<RecordingInfo | null>(null);

  // The recording of the meeting; while its speakers are not known yet the lookup repeats.
  useEffect(() => {
    setRecording(null);
    if (typeof event.ts !== "number") return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const look = async (repeats: number) => {
      const r = (await fetchCalendarRecording(
        tsToSeconds(event.ts as number),
        900,
        event.external_id ?? undefined,
      )) as RecordingInfo;
      if (!live) return;
      setRecording(r && r.found ? r : null);
      const noSpeakers = !Array.isArray(r?.speakers) || r.speakers.length === 0;
      if (r?.found && r.transcript && noSpeakers && repeats < LOOKUP_MAX_REPEATS) {
        timer = setTimeout(() => void look(repeats + 1), LOOKUP_REPEAT_MS);
      }
    };
    void look(0);
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [event.id, event.ts, event.external_id]);

  const key = eventDayKey(event);
  const d = key ? parseDayKey(key) : null;
  const s = startHour(event);
  const dayText = (day: Date) =>
    `${day.toLocaleDateString(locale, { weekday: "short" }).replace(/\.$/, "")}. ${day.getDate()}. ${day.toLocaleDateString(locale, { month: "long" })}`;
  const dateText = d ? dayText(d) : "";
  // The end is the start plus the length in real time; an end on another day names that day.
  const end = eventEnd(event);
  const timeText =
    s === null
      ? tr("cal.detail.allDay")
      : end && key && end.day !== key
        ? tr("cal.detail.atUntil", {
            start: hourText(s),
            day: dayText(parseDayKey(end.day)),
            end: segmentEndText(end.hour),
          })
        : event.duration_min && end
          ? tr("cal.detail.atRange", { start: hourText(s), end: segmentEndText(end.hour) })
          : tr("cal.detail.at", { time: hourText(s) });
  const isRecording = event.source_kind === "recording";
  const found = Boolean(recording?.found && typeof recording.doc_id === "number");

  const openPreparation = async () => {
    const r = await vorbereitenFensterZeigen({
      event,
      startTs: typeof event.ts === "number" ? tsToSeconds(event.ts) : null,
      provider: null,
      userId: getUserId(),
    });
    if (!r.ok)
      showToast({ kind: "info", text: "Vorbereitung ließ sich nicht öffnen", body: r.fehler || "unbekannter Fehler" });
  };

  const openRecap = async () => {
    const recap = await ladeRecap(recording?.doc_id as number);
    if (!recap) {
      showToast({ kind: "info", text: "Zu dieser Aufnahme gibt es noch kein Recap." });
      return;
    }
    const r = await recapFensterZeigen({ ...recap, userId: getUserId() });
    if (!r.ok)
      showToast({ kind: "info", text: "Recap ließ sich nicht öffnen", body: r.fehler || "unbekannter Fehler" });
  };

  const attendees = Array.isArray(event.attendees) ? event.attendees : [];
  return (
    <div className="mx-auto max-w-2xl" data-testid="event-detail">
      <button
        type="button"
        onClick={onBack}
        className="mb-3 inline-flex items-center gap-1 text-sm text-muted hover:text-foreground"
        data-testid="event-back"
      >
        <ArrowLeft size={15} /> {tr("cal.detail.backTo", { label: backLabel })}
      </button>
      <h2 className="text-2xl font-semibold [overflow-wrap:anywhere]" data-testid="event-title">
        {event.title}
      </h2>
      <div className="mt-1 flex items-center gap-2 text-sm text-muted" data-testid="event-time">
        <span>
          {dateText} · {timeText}
        </span>
        {event.recurring && (
          <span className="inline-flex items-center gap-1">
            <Repeat size={13} /> wiederkehrend
          </span>
        )}
      </div>
      <section className="mt-5">
        <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-muted-2">
          {tr("cal.detail.attendees")}
        </h3>
        {attendees.length === 0 ? (
          <p className="text-sm text-muted">{tr("cal.detail.noAttendees")}</p>
        ) : (
          <ul className="space-y-1.5">
            {attendees.map((a) => {
              const bare = a.includes("@") && !/\s/.test(a.trim());
              return (
                <li key={a} className="flex items-center gap-2 text-sm">
                  <span className="flex h-7 w-7 items-center justify-center rounded-full bg-surface-3 text-[11px] font-semibold">
                    {bare ? attendeeInitials(null, a) : attendeeInitials(a)}
                  </span>
                  {bare ? a.split("@")[0] : a}
                </li>
              );
            })}
          </ul>
        )}
      </section>
      <div className="mt-6 flex flex-wrap gap-2">
        {!isRecording && (
          <button
            type="button"
            onClick={() => void openPreparation()}
            className={`inline-flex items-center gap-1.5 rounded-full px-4 py-2 text-sm font-medium ${found ? "border border-border hover:bg-surface-2" : "bg-accent text-white"}`}
            data-testid="event-prepare"
          >
            <NotebookPen size={15} /> Vorbereitung öffnen
          </button>
        )}
        {found && (
          <button
            type="button"
            onClick={() => void openRecap()}
            className="inline-flex items-center gap-1.5 rounded-full bg-accent px-4 py-2 text-sm font-medium text-white"
            data-testid="event-recap"
          >
            <FileAudio size={15} /> Recap öffnen
          </button>
        )}
      </div>
    </div>
  );
}
