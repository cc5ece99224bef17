import { useEffect, useMemo, useState } from "react";
import { AnimatePresence, MotionConfig, motion } from "motion/react";
import { Check, ExternalLink, Repeat, Target, Video, X } from "lucide-react";
import { fetchMeetingBriefing } from "./api";
import { getUserId, openExternal, openViewer, setUserId } from "../lib/api";
import { PREP_PROVIDER_NAMES, docIdOf, sheetsOf, untilPill, type BriefingSource, type Sheet } from "./briefing";
import { decodePayload, hhmm, isObject, nowSec, queryParam } from "./payload";
import { closeOwnWindow } from "./window";
import { useT } from "../i18n/I18nProvider";

const STEPS = ["Quellen durchsuchen", "Kontext lesen", "Vorbereitung schreiben"];
const STEP_DELAYS_MS = [2600, 3400];

interface Payload {
  event: { id?: unknown; title?: unknown; attendees?: unknown };
  startTs?: unknown;
  endTs?: unknown;
  provider?: unknown;
  userId?: unknown;
  rhythmus?: unknown;
}

function readPayload(): Payload | null {
  const p = decodePayload(queryParam("p"));
  return isObject(p) && isObject(p.event) ? (p as unknown as Payload) : null;
}

function LoadingSteps() {
  const [step, setStep] = useState(0);
  useEffect(() => {
    const a = setTimeout(() => setStep(1), STEP_DELAYS_MS[0]);
    const b = setTimeout(() => setStep(2), STEP_DELAYS_MS[0] + STEP_DELAYS_MS[1]);
    return () => {
      clearTimeout(a);
      clearTimeout(b);
    };
  }, []);
  return (
    <ul className="flex flex-col gap-3" data-testid="prep-loading">
      {STEPS.map((s, i) => (
        <li
          key={s}
          className={`flex items-center gap-3 text-sm ${i > step ? "text-muted-2" : ""}`}
          data-state={i < step ? "done" : i === step ? "running" : "waiting"}
        >
          {i < step ? (
            <span className="grid h-5 w-5 place-items-center rounded-full bg-indigo-600 text-white">
              <Check size={12} />
            </span>
          ) : (
            <span
              className={`h-5 w-5 rounded-full border-2 ${i === step ? "animate-spin border-indigo-200 border-t-indigo-600" : "border-surface-3"}`}
              aria-hidden
            />
          )}
          {s}
        </li>
      ))}
    </ul>
  );
}

function SourceButton({ s }: { s: BriefingSource }) {
  const docId = docIdOf(s);
  const link = typeof s.permalink === "string" && s.permalink !== "" ? s.permalink : null;
  const label = (typeof s.filename === "string" && s.filename) || link || "Quelle";
  const open = () => {
    if (docId !== null) void openViewer(docId, { eigenesFenster: true });
    else if (link) void openExternal(link);
  };
  return (
    <button
      type="button"
      disabled={docId === null && !link}
      onClick={open}
      className="flex w-full items-center gap-2 rounded-lg border border-border px-3 py-2 text-left text-sm hover:bg-surface-2 disabled:opacity-50"
      data-testid="prep-source"
    >
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {link && <ExternalLink size={13} className="shrink-0 text-muted" />}
    </button>
  );
}

/** More sheets than this get a bar instead of one dot each. */
const MAX_DOTS = 24;

/** Where the user is among the sheets: one dot per sheet (the current one wide), or a bar for many. */
function SheetProgress({ count, index }: { count: number; index: number }) {
  return (
    <div className="flex min-w-0 flex-1 items-center gap-1.5 overflow-hidden" aria-hidden data-testid="prep-progress">
      {count > MAX_DOTS ? (
        <div className="h-1.5 w-full overflow-hidden rounded-full bg-surface-3">
          <div
            className="h-full w-full origin-left rounded-full bg-indigo-600"
            style={{ transform: `scaleX(${(index + 1) / count})` }}
          />
        </div>
      ) : (
        Array.from({ length: count }, (_, i) => (
          <span
            key={i}
            className={`h-1.5 shrink-0 rounded-full ${i === index ? "w-5 bg-indigo-600" : "w-1.5 bg-surface-3"}`}
          />
        ))
      )}
    </div>
  );
}

function SheetBody({ sheet }: { sheet: Sheet }) {
  if (sheet.kind === "text") return <p className="whitespace-pre-line text-sm leading-relaxed">{sheet.text}</p>;
  if (sheet.kind === "points")
    return (
      <ul className="list-disc pl-5 text-sm leading-relaxed">
        {sheet.points.map((p, i) => (
          <li key={i}>{p}</li>
        ))}
      </ul>
    );
  return (
    <div className="flex flex-col gap-2">
      {sheet.sources.map((s, i) => (
        <SourceButton key={i} s={s} />
      ))}
    </div>
  );
}

/** The meeting brief of the preparation window, one sheet at a time. */
export function VorbereitenPage() {
  const tr = useT();
  const payload = useMemo(readPayload, []);
  const [loading, setLoading] = useState(payload !== null);
  const [sheets, setSheets] = useState<Sheet[]>([]);
  const [index, setIndex] = useState(0);
  const [dir, setDir] = useState(1);

  useEffect(() => {
    if (!payload) return;
    if (typeof payload.userId === "string" && payload.userId && !getUserId()) setUserId(payload.userId);
    let alive = true;
    const ev = payload.event;
    fetchMeetingBriefing({
      id: String(ev.id ?? ""),
      title: typeof ev.title === "string" ? ev.title : undefined,
      attendees: Array.isArray(ev.attendees) ? ev.attendees : [],
    })
      .catch(() => null)
      .then((b) => {
        if (!alive) return;
        setSheets(sheetsOf(b));
        setLoading(false);
      });
    return () => {
      alive = false;
    };
  }, [payload]);

  const ev = payload?.event ?? {};
  const title = typeof ev.title === "string" && ev.title ? ev.title : "Termin";
  const start = typeof payload?.startTs === "number" ? payload.startTs : null;
  const end = typeof payload?.endTs === "number" ? payload.endTs : null;
  const provider = typeof payload?.provider === "string" && payload.provider ? payload.provider : null;
  const pill = untilPill(start, end, nowSec());
  const sheet = sheets[index];
  const go = (d: number) => {
    setDir(d);
    setIndex((i) => Math.max(0, Math.min(sheets.length - 1, i + d)));
  };

  return (
    <MotionConfig reducedMotion="user">
      <div
        className="flex h-screen flex-col bg-surface text-foreground"
        data-testid="prep-page"
        data-page="vorbereiten"
      >
        <header className="relative shrink-0 bg-indigo-50 px-6 pb-4 pt-9" data-marlix-drag-region>
          <button
            type="button"
            aria-label={tr("common.close")}
            onClick={() => void closeOwnWindow()}
            className="absolute right-3 top-3 rounded-full p-1 text-indigo-900/60 hover:bg-indigo-100"
          >
            <X size={15} />
          </button>
          <div className="text-[11px] font-semibold uppercase tracking-wide text-indigo-600">Brief fürs Meeting</div>
          <div className="mt-1 flex items-start gap-3">
            <h1 className="min-w-0 flex-1 text-xl font-semibold text-indigo-950" data-testid="prep-title">
              {title}
            </h1>
            {pill && (
              <span
                className={`shrink-0 rounded-full px-2.5 py-1 text-xs font-medium ${pill.past ? "bg-zinc-200 text-zinc-600" : "bg-indigo-600 text-white"}`}
                data-testid="prep-pill"
              >
                {pill.text}
              </span>
            )}
          </div>
          <div className="mt-1 flex flex-wrap items-center gap-3 text-xs text-indigo-900/70">
            {start !== null && <span>{hhmm(start) + (end !== null ? "–" + hhmm(end) : "")}</span>}
            {provider && (
              <span className="inline-flex items-center gap-1">
                <Video size={12} /> {PREP_PROVIDER_NAMES[provider] ?? provider}
              </span>
            )}
            {typeof payload?.rhythmus === "string" && payload.rhythmus && (
              <span className="inline-flex items-center gap-1">
                <Repeat size={12} /> {payload.rhythmus}
              </span>
            )}
          </div>
        </header>
        <main className="relative flex-1 overflow-hidden px-6 py-5">
          {loading ? (
            <LoadingSteps />
          ) : !sheet ? (
            <p className="text-sm text-muted" data-testid="prep-empty">
              Ich konnte keine eindeutig zusammenhängenden Infos zu diesem Termin verknüpfen. Gib mir ein Stichwort,
              dann suche ich gezielt weiter.
            </p>
          ) : (
            <AnimatePresence mode="wait" initial={false} custom={dir}>
              <motion.div
                key={index}
                custom={dir}
                initial={{ opacity: 0, x: dir * 40 }}
                animate={{ opacity: 1, x: 0 }}
                exit={{ opacity: 0, x: dir * -40 }}
                transition={{ duration: 0.2 }}
                data-testid="prep-sheet"
              >
                <div className="mb-3 flex items-center gap-2">
                  <Target size={16} className="text-indigo-600" />
                  <div>
                    <div
                      className="text-[11px] text-muted"
                      data-testid="prep-kicker"
                    >{`Blatt ${index + 1}/${sheets.length}`}</div>
                    <h2 className="text-base font-semibold" data-testid="prep-sheet-title">
                      {sheet.title}
                    </h2>
                  </div>
                </div>
                <SheetBody sheet={sheet} />
              </motion.div>
            </AnimatePresence>
          )}
        </main>
        {sheets.length > 1 && (
          <footer className="flex items-center gap-3 border-t border-border px-6 py-3">
            <SheetProgress count={sheets.length} index={index} />
            {index > 0 && (
              <button
                type="button"
                onClick={() => go(-1)}
                className="h-9 shrink-0 rounded-lg border border-border px-4 text-sm"
              >
                Zurück
              </button>
            )}
            <button
              type="button"
              onClick={() => (index === sheets.length - 1 ? void closeOwnWindow() : go(1))}
              className="h-9 shrink-0 rounded-lg bg-indigo-600 px-4 text-sm text-white"
              data-testid="prep-next"
            >
              {index === sheets.length - 1 ? "Fertig" : "Weiter"}
            </button>
          </footer>
        )}
      </div>
    </MotionConfig>
  );
}
