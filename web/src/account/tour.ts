// The product tour's run: which step shows when, and where its parts are drawn.
import { STORAGE } from "../lib/api/core";

/** Local-storage key: "1" once the tour has ended. */
export const TOUR_SEEN_KEY = STORAGE.tour;
/** Window event that replays the tour. */

export function markTourSeen(): void {
  try {
    localStorage.setItem(TOUR_SEEN_KEY, "1");
  } catch {
    /* storage unavailable */
  }
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface TourTimings {
  /** From showing a step to the press. */
  move: number;
  press: number;
  /** After the release, before the next step. */
  hold: number;
  /** Everything hidden after the last step. */
  gap: number;
}

export function tourTimings(reducedMotion: boolean): TourTimings {
  return { move: reducedMotion ? 120 : 620, press: 260, hold: 1450, gap: 420 };
}

export type TourFrame = { step: number; rect: Rect; pressed: boolean } | null;

export interface RunOptions {
  steps: number;
  loop: boolean;
  timings: TourTimings;
  /** The target's box, or null when it is not on screen. */
  measure: (step: number) => Rect | null;
  show: (frame: TourFrame) => void;
  sleep: (ms: number) => Promise<void>;
  stopped: () => boolean;
}

/**
 * Plays the steps one after the other. A missing target ends a normal run and is
 * skipped in loop mode. Resolves "ended" when a normal run reached its end (or a
 * target was missing), "stopped" when it was stopped from outside.
 */
export async function runTour(o: RunOptions): Promise<"ended" | "stopped"> {
  const t = o.timings;
  do {
    for (let step = 0; step < o.steps; step++) {
      if (o.stopped()) return "stopped";
      const rect = o.measure(step);
      if (!rect || rect.width <= 0) {
        if (o.loop) continue;
        o.show(null);
        return "ended";
      }
      o.show({ step, rect, pressed: false });
      await o.sleep(t.move);
      if (o.stopped()) return "stopped";
      o.show({ step, rect, pressed: true });
      await o.sleep(t.press);
      if (o.stopped()) return "stopped";
      o.show({ step, rect, pressed: false });
      await o.sleep(t.hold);
    }
    if (o.stopped()) return "stopped";
    o.show(null);
    await o.sleep(t.gap);
  } while (o.loop && !o.stopped());
  return o.stopped() ? "stopped" : "ended";
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

/** Centre and top of the caption: below the target, or over it when there is no room below. */
export function captionPosition(r: Rect, vw: number, vh: number): { centerX: number; top: number } {
  const centerX = clamp(r.left + r.width / 2, 90, vw - 90);
  const below = r.top + r.height + 12;
  const top = below > vh - 76 ? clamp(r.top + 20, 68, vh - 76) : below;
  return { centerX, top };
}

/** The point the pointer presses: 42 % into the target from its top-left corner. */
export function pointerPoint(r: Rect): { x: number; y: number } {
  return { x: r.left + r.width * 0.42, y: r.top + r.height * 0.42 };
}
