import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { AnimatePresence, MotionConfig, motion } from "motion/react";
import { X } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { meetingToastClose, meetingToastResize, type MeetingAction } from "./native";
import { deliverAction } from "./delivery";
import { decodePayload, hhmm, isObject, nowSec, queryParam } from "./payload";
import {
  badgeFor,
  cardAction,
  chosenDevices,
  itemAction,
  itemsOf,
  providerName,
  reminderButtons,
  snoozeChoices,
  type MeetingToastItem,
} from "./prompt";
import { closeOwnWindow } from "./window";
import { DeviceBlock, type DeviceOverrides, type ToastDevicesPayload } from "./DeviceBlock";
import { ProviderIcon } from "./ProviderIcon";

const SHRINK_DELAY_MS = 400;
const CLOSE_AFTER_MS: Record<string, number> = { detected: 300_000, "app-quit": 300_000, done: 120_000 };
const REMINDER_SWEEP_MS = 5000;
const STALE_AFTER_SEC = 300;

const FONT = "-apple-system, BlinkMacSystemFont, 'SF Pro Text', system-ui, sans-serif";
const card =
  "rounded-[20px] bg-white p-3 text-zinc-900 shadow-[0_8px_28px_rgb(0_0_0/0.14)] dark:bg-zinc-950 dark:text-zinc-100";
const btnBase = "h-9 min-w-0 truncate rounded-xl px-2 text-[13px] font-medium transition-colors";
const btnPrimary = `${btnBase} bg-zinc-900 text-white hover:bg-zinc-800 dark:bg-white dark:text-zinc-900`;
const btnSecondary = `${btnBase} bg-zinc-100 text-zinc-800 hover:bg-zinc-200 dark:bg-zinc-800 dark:text-zinc-100`;

/** Closes the prompt natively, then the page's own window. */
async function closePrompt(): Promise<void> {
  await meetingToastClose().catch(() => {});
  await closeOwnWindow();
}

/** Html and body stay transparent so only the card shows in the transparent window. */
export function MeetingToastLayout({ children }: { children: React.ReactNode }) {
  return (
    <>
      <style>{"html, body { background: transparent !important; min-height: 0 !important; }"}</style>
      {children}
    </>
  );
}

/** Reports the card column's height to the window: growth at once, shrinking 400 ms later. */
function useWindowHeight(ref: React.RefObject<HTMLDivElement | null>) {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let last = -1;
    let shrink: ReturnType<typeof setTimeout> | undefined;
    let shrinkTo = -1;
    const measure = () => {
      const wanted = Math.ceil(el.getBoundingClientRect().height) + 16;
      if (shrink !== undefined && wanted === shrinkTo) return;
      // Any change cancels a pending shrink, also one back to the height the window already has.
      clearTimeout(shrink);
      shrink = undefined;
      if (wanted === last) return;
      if (wanted > last) {
        last = wanted;
        meetingToastResize(wanted).catch(() => {});
      } else {
        shrinkTo = wanted;
        shrink = setTimeout(() => {
          shrink = undefined;
          last = wanted;
          meetingToastResize(wanted).catch(() => {});
        }, SHRINK_DELAY_MS);
      }
    };
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => {
      ro?.disconnect();
      clearTimeout(shrink);
    };
  }, [ref]);
}

function timeLine(item: MeetingToastItem): string {
  let s = hhmm(item.startTs);
  if (item.endTs !== null) s += " – " + hhmm(item.endTs);
  const name = providerName(item.provider);
  if (item.provider) s += " · " + (name ?? item.provider);
  return s;
}

function ReminderCard({
  item,
  refSec,
  menuOpen,
  onMenu,
  onAnswer,
  index,
  children,
}: {
  item: MeetingToastItem;
  refSec: number;
  menuOpen: boolean;
  onMenu: (open: boolean) => void;
  onAnswer: (action: MeetingAction["action"], extra?: Partial<MeetingAction>) => void;
  index: number;
  children?: React.ReactNode;
}) {
  const tr = useT();
  const badge = badgeFor(item.startTs, refSec);
  const choices = snoozeChoices(item.startTs, refSec);
  const buttons = reminderButtons(item, choices.length > 0);
  const snoozeHint = useId();
  return (
    <motion.div
      layout
      initial={{ opacity: 0, x: 24 }}
      animate={{ opacity: 1, x: 0 }}
      exit={{ opacity: 0, x: 24 }}
      transition={{ duration: 0.22, delay: index * 0.06 }}
      className={card}
      data-testid="reminder-card"
      data-item={item.id}
    >
      <div className="flex items-center gap-3">
        <ProviderIcon provider={item.provider} />
        <div className="min-w-0 flex-1">
          <div className="truncate text-[14px] font-semibold" data-testid="card-title">
            {item.title}
          </div>
          <div className="truncate text-[12px] text-zinc-500 dark:text-zinc-400" data-testid="card-time">
            {timeLine(item)}
          </div>
        </div>
        <span
          className={`shrink-0 rounded-full px-2 py-0.5 text-[11px] font-semibold ${badge.amber ? "bg-amber-100 text-amber-800" : "bg-blue-100 text-blue-700"}`}
          data-testid="badge"
          data-tone={badge.amber ? "amber" : "blue"}
        >
          {tr(badge.key, { min: badge.min })}
        </span>
      </div>
      <div className={`mt-3 flex gap-2 ${item.provider ? "" : "ml-auto w-3/5"}`} data-testid="card-buttons">
        {buttons.map((b) => (
          <button
            key={b.kind}
            type="button"
            style={{ flex: b.share }}
            className={b.primary ? btnPrimary : btnSecondary}
            aria-describedby={b.kind === "snooze" ? snoozeHint : undefined}
            aria-haspopup={b.kind === "snooze" ? "menu" : undefined}
            aria-expanded={b.kind === "snooze" ? menuOpen : undefined}
            data-kind={b.kind}
            data-primary={b.primary ? "1" : "0"}
            onClick={() => (b.kind === "snooze" ? onMenu(!menuOpen) : onAnswer(b.kind))}
          >
            {tr(b.label)}
          </button>
        ))}
        {buttons.some((b) => b.kind === "snooze") && (
          <span id={snoozeHint} hidden>
            {tr("toast.meeting.snoozeMenu")}
          </span>
        )}
      </div>
      {menuOpen && (
        <div
          className="mt-2 flex flex-col gap-1 rounded-xl bg-zinc-50 p-1 dark:bg-zinc-900"
          role="menu"
          data-testid="snooze-menu"
        >
          {choices.map((c) => (
            <button
              key={c.min}
              type="button"
              role="menuitem"
              className="rounded-lg px-2 py-1.5 text-left text-[13px] hover:bg-zinc-200 dark:hover:bg-zinc-800"
              onClick={() => onAnswer("snooze", { fireAtSec: c.fireAtSec })}
            >
              {tr("toast.meeting.snooze", { min: c.min })}
            </button>
          ))}
          <button
            type="button"
            role="menuitem"
            className="rounded-lg px-2 py-1.5 text-left text-[13px] text-zinc-500 hover:bg-zinc-200 dark:hover:bg-zinc-800"
            onClick={() => onAnswer("dismiss")}
          >
            {tr("toast.meeting.skip")}
          </button>
        </div>
      )}
      {children}
    </motion.div>
  );
}

function SingleCard({
  p,
  devices,
  chosen,
}: {
  p: Record<string, unknown>;
  devices: React.ReactNode;
  chosen: DeviceOverrides;
}) {
  const tr = useT();
  const kind = String(p.kind);
  const provider = typeof p.provider === "string" && p.provider !== "" ? p.provider : null;
  const display =
    providerName(provider) ?? (typeof p.providerName === "string" && p.providerName !== "" ? p.providerName : null);
  const title =
    kind === "done"
      ? tr("toast.meeting.doneTitle")
      : kind === "detected"
        ? tr("toast.meeting.detectedTitle")
        : tr("toast.meeting.callEndedTitle");
  const second =
    kind === "done"
      ? typeof p.title === "string"
        ? p.title
        : ""
      : kind === "detected"
        ? (display ?? "Browser")
        : (display ?? tr("toast.meeting.appQuitBody"));
  const send = async (action: MeetingAction["action"]) => {
    await deliverAction({ ...cardAction(action, p), ...(action === "join" ? chosenDevices(chosen) : {}) });
    await closePrompt();
  };
  return (
    <motion.div
      initial={{ opacity: 0, x: 24 }}
      animate={{ opacity: 1, x: 0 }}
      transition={{ duration: 0.22 }}
      className={`${card} relative`}
      data-testid="single-card"
      data-kind={kind}
    >
      <button
        type="button"
        aria-label={tr("common.close")}
        onClick={() => void send("dismiss")}
        className="absolute -left-1.5 -top-1.5 grid h-6 w-6 place-items-center rounded-full bg-white text-zinc-500 shadow ring-1 ring-black/5 hover:text-zinc-900 dark:bg-zinc-800 dark:text-zinc-300"
      >
        <X size={12} />
      </button>
      <div className="flex items-center gap-3">
        <ProviderIcon provider={provider} />
        <div className="min-w-0 flex-1">
          <div className="truncate text-[14px] font-semibold" data-testid="card-title">
            {title}
          </div>
          <div className="truncate text-[12px] text-zinc-500" data-testid="card-second">
            {second}
          </div>
        </div>
        {kind === "done" && (
          <span
            className="shrink-0 rounded-full bg-emerald-100 px-2 py-0.5 text-[11px] font-semibold text-emerald-700"
            data-testid="badge"
          >
            {tr("toast.meeting.badgeDone")}
          </span>
        )}
        {kind === "app-quit" && (
          <span
            className="inline-flex shrink-0 items-center gap-1 rounded-full bg-blue-100 px-2 py-0.5 text-[11px] font-semibold text-blue-700"
            data-testid="badge"
          >
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-blue-600" aria-hidden />
            {tr("toast.meeting.uploading")}
          </span>
        )}
      </div>
      {kind === "detected" && (
        <>
          {devices && <div className="mt-3">{devices}</div>}
          <div className="mt-3 flex gap-2">
            <button type="button" style={{ flex: 4 }} className={btnSecondary} onClick={() => void send("dismiss")}>
              {tr("toast.meeting.ignore")}
            </button>
            <button
              type="button"
              style={{ flex: 6 }}
              className={btnPrimary}
              onClick={() => void send("join")}
              data-testid="record"
            >
              {tr("toast.meeting.recordOnly")}
            </button>
          </div>
        </>
      )}
      {kind === "done" && (
        <div className="mt-3 flex">
          <button type="button" className={`${btnPrimary} flex-1`} onClick={() => void send("open-review")}>
            {tr("toast.meeting.openTranscript")}
          </button>
        </div>
      )}
    </motion.div>
  );
}

/** The floating meeting prompt: reminders, a detected call, a processed recording. */
export function MeetingToastPage() {
  const payload = useMemo(() => {
    const p = decodePayload(queryParam("p"));
    return isObject(p) && typeof p.kind === "string" ? p : null;
  }, []);
  const dark = useMemo(() => queryParam("dark") === "1", []);
  const [items, setItems] = useState<MeetingToastItem[]>(() => (payload?.kind === "reminder" ? itemsOf(payload) : []));
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [devicesOpen, setDevicesOpen] = useState<string | null>(null);
  const [overrides, setOverrides] = useState<DeviceOverrides>({});
  const [refSec, setRefSec] = useState(nowSec);
  const column = useRef<HTMLDivElement>(null);
  const kind = payload ? String(payload.kind) : "";
  const answeredAll = useRef(false);

  useEffect(() => setRefSec(nowSec()), [items.length, menuFor]);
  useWindowHeight(column);

  useEffect(() => {
    if (!payload) return;
    const after = CLOSE_AFTER_MS[kind];
    if (after !== undefined) {
      const id = setTimeout(() => void closePrompt(), after);
      return () => clearTimeout(id);
    }
    if (kind !== "reminder") return;
    const id = setInterval(() => {
      const now = nowSec();
      setItems((list) => list.filter((i) => i.startTs > now - STALE_AFTER_SEC));
    }, REMINDER_SWEEP_MS);
    return () => clearInterval(id);
  }, [payload, kind]);

  // The answers on their way, one after the other: the window closes only after the last one
  // was delivered (its fallback event needs the window).
  const deliveries = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => {
    if (kind === "reminder" && items.length === 0 && !answeredAll.current) {
      answeredAll.current = true;
      void deliveries.current.then(closePrompt);
    }
  }, [kind, items.length]);

  const answer = useCallback(
    (item: MeetingToastItem, action: MeetingAction["action"], extra?: Partial<MeetingAction>) => {
      setMenuFor(null);
      setItems((list) => list.filter((i) => i !== item));
      const a = itemAction(action, item, { ...extra, ...(action === "join" ? chosenDevices(overrides) : {}) });
      deliveries.current = deliveries.current.then(() => deliverAction(a)).catch(() => {});
    },
    [overrides],
  );

  if (!payload) return <div className="fixed inset-0" data-testid="toast-empty" data-page="meeting-toast" />;

  const geraete = isObject(payload.geraete) ? (payload.geraete as ToastDevicesPayload) : null;
  const deviceBlock = (key: string) =>
    geraete ? (
      <DeviceBlock
        devices={geraete}
        open={devicesOpen === key}
        onToggle={(o) => setDevicesOpen(o ? key : null)}
        overrides={overrides}
        onChoose={setOverrides}
      />
    ) : null;

  return (
    <MeetingToastLayout>
      <MotionConfig reducedMotion="user">
        <div
          className={dark ? "dark" : ""}
          style={{ fontFamily: FONT }}
          data-page="meeting-toast"
          data-theme={dark ? "dark" : "light"}
        >
          <div ref={column} className="m-2 flex max-w-[404px] flex-col gap-2" data-testid="toast-column">
            {kind === "reminder" ? (
              <>
                <AnimatePresence initial={true}>
                  {items.map((item, i) => (
                    <ReminderCard
                      key={item.id || `item-${i}`}
                      item={item}
                      index={i}
                      refSec={refSec}
                      menuOpen={menuFor === item.id}
                      onMenu={(o) => setMenuFor(o ? item.id : null)}
                      onAnswer={(a, extra) => answer(item, a, extra)}
                    >
                      {items.length === 1 && geraete && <div className="mt-3">{deviceBlock("single")}</div>}
                    </ReminderCard>
                  ))}
                </AnimatePresence>
                {items.length > 1 && geraete && <div className={card}>{deviceBlock("stack")}</div>}
              </>
            ) : (
              <SingleCard p={payload} devices={deviceBlock("single")} chosen={overrides} />
            )}
          </div>
        </div>
      </MotionConfig>
    </MeetingToastLayout>
  );
}
