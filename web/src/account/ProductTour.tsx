// The product tour: an arrow pointer glides to the main controls one after the
// other, presses each briefly and names it. The workspace decides when it plays
// and owns the targets.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { motion } from "motion/react";
import { MousePointer2 } from "lucide-react";
import type { TextKey } from "../i18n/dictionary";
import { useT } from "../i18n/I18nProvider";
import { captionPosition, markTourSeen, pointerPoint, runTour, tourTimings, type Rect, type TourFrame } from "./tour";
import { prefersReducedMotion } from "../lib/util";

export interface TourTarget {
  ref: RefObject<HTMLElement | null>;
  /** Dictionary key of the target's text ("chat.tour.invite", …). */
  textKey: TextKey;
  /** A key chip shown above the text (a shortcut), when the step has one. */
  keyCaption?: string;
}

export interface ProductTourProps {
  /** The six targets, in the workspace's order. */
  targets: TourTarget[];
  visible: boolean;
  loop: boolean;
  onDone: () => void;
}

const SPRING = { type: "spring", duration: 0.62, bounce: 0 } as const;

function measure(el: HTMLElement | null | undefined): Rect | null {
  if (!el || !el.isConnected) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

export function ProductTour({ targets, visible, loop, onDone }: ProductTourProps) {
  const tr = useT();
  const [frame, setFrame] = useState<TourFrame>(null);
  const [reduced] = useState(prefersReducedMotion);
  const targetsRef = useRef(targets);
  targetsRef.current = targets;
  const doneRef = useRef(onDone);
  doneRef.current = onDone;
  // The pointer glides in from below left only for the first step it shows.
  const [pointerStart, setPointerStart] = useState<{ x: number; y: number } | null>(null);

  // A run that ended (or was ended by a press) counts as seen, whoever hosts the tour.
  const finish = useCallback(() => {
    markTourSeen();
    doneRef.current();
  }, []);

  useEffect(() => {
    if (!visible) {
      setFrame(null);
      setPointerStart(null);
      return;
    }
    let stopped = false;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const sleep = (ms: number) =>
      new Promise<void>((resolve) => {
        const id = setTimeout(() => {
          timers.delete(id);
          resolve();
        }, ms);
        timers.add(id);
      });
    const stop = () => {
      if (stopped) return;
      stopped = true;
      for (const id of timers) clearTimeout(id);
      setFrame(null);
      finish();
    };
    // Outside loop mode any press ends the tour at once.
    if (!loop) {
      window.addEventListener("pointerdown", stop, true);
      window.addEventListener("keydown", stop, true);
    }
    let first = true;
    void runTour({
      steps: targetsRef.current.length,
      loop,
      timings: tourTimings(reduced),
      measure: (i) => measure(targetsRef.current[i]?.ref.current),
      show: (f) => {
        if (stopped) return;
        if (f && first) {
          first = false;
          const p = pointerPoint(f.rect);
          setPointerStart({ x: p.x - 120, y: p.y + 150 });
        }
        setFrame(f);
      },
      sleep,
      stopped: () => stopped,
    }).then((how) => {
      if (how === "ended" && !stopped) {
        stopped = true;
        setFrame(null);
        finish();
      }
    });
    return () => {
      stopped = true;
      for (const id of timers) clearTimeout(id);
      window.removeEventListener("pointerdown", stop, true);
      window.removeEventListener("keydown", stop, true);
    };
  }, [visible, loop, reduced, finish]);

  if (!visible) return null;
  const step = frame ? targets[frame.step] : null;
  const rect = frame?.rect;
  const vw = typeof window !== "undefined" ? window.innerWidth : 1280;
  const vh = typeof window !== "undefined" ? window.innerHeight : 800;
  const caption = rect ? captionPosition(rect, vw, vh) : null;
  const point = rect ? pointerPoint(rect) : null;

  return (
    <div
      className="pointer-events-none fixed inset-0 z-[70]"
      aria-hidden
      data-testid="product-tour"
      data-step={frame ? frame.step : ""}
    >
      {rect && (
        <motion.div
          className="absolute left-0 top-0 rounded-xl bg-blue-500/10 ring-2 ring-blue-500"
          style={{ width: rect.width + 6, height: rect.height + 6 }}
          initial={false}
          animate={{
            x: rect.left - 3,
            y: rect.top - 3,
            opacity: frame?.pressed ? 1 : 0.5,
            scale: frame?.pressed ? 0.94 : 1,
          }}
          transition={SPRING}
        />
      )}
      {caption && step && (
        <motion.div
          className="absolute left-0 top-0"
          initial={false}
          animate={{ x: caption.centerX, y: caption.top }}
          transition={SPRING}
        >
          <div className="flex w-max max-w-[240px] -translate-x-1/2 flex-col items-center gap-1">
            {step.keyCaption && (
              <span className="rounded-md bg-zinc-900 px-1.5 py-0.5 font-mono text-[11px] text-white">
                {step.keyCaption}
              </span>
            )}
            <span
              className="max-w-[240px] rounded-full bg-zinc-900 px-3 py-1.5 text-center text-xs font-medium text-white shadow-lg"
              data-testid="tour-caption"
            >
              {tr(step.textKey)}
            </span>
          </div>
        </motion.div>
      )}
      {!reduced && point && pointerStart && (
        <motion.div
          className="absolute left-0 top-0"
          initial={{ x: pointerStart.x, y: pointerStart.y, scale: 1 }}
          animate={{ x: point.x, y: point.y, scale: frame?.pressed ? 0.86 : 1 }}
          transition={SPRING}
        >
          <MousePointer2
            size={26}
            fill="#fff"
            stroke="#18181b"
            strokeWidth={1.5}
            style={{ filter: "drop-shadow(0 2px 3px rgb(0 0 0 / 0.35))" }}
          />
        </motion.div>
      )}
    </div>
  );
}
