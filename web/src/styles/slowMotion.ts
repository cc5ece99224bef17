// One slow clock for the pages' decorative motion (the onboarding's background, the floating
// application icon). On a window that WebKit renders in software every frame repaints the whole
// window, whatever moved, so endless motion at sixty frames a second costs a processor core.
// These motions are slow and soft: a few still steps a second read the same, and one clock puts
// all of them into the same frame. Nothing ticks while the page is hidden or when the platform
// asks for reduced motion, and the clock rests once nobody has touched the machine for a while
// (no pointer, key, wheel or focus for REST_AFTER_MS): a window left open on a desk then costs
// next to nothing. The next input wakes it.
//
// The endless CSS animations (placeholders, glows, sheens) rest with it: while the clock rests, the
// page is hidden or reduced motion is asked for, the root element carries "data-motion=rest" and
// the style sheet pauses them. `startMotionRest` watches for that on its own, with or without any
// motion subscribed to the clock.
import { REDUCED_MOTION_QUERY, prefersReducedMotion } from "../lib/util";

/** Steps per second of all slow motion. */
export const SLOW_FPS = 1.5;

/** Without any input for this long the slow motion rests where it stands. */
export const REST_AFTER_MS = 30_000;

export type SlowTick = (seconds: number) => void;

/** Each motion, with what it does when the clock comes to rest. */
const subscribers = new Map<SlowTick, (() => void) | undefined>();
let timer: ReturnType<typeof setInterval> | null = null;
let started = 0;
let listening = false;
let lastInput = 0;
let resting = false;
let restTimer: ReturnType<typeof setTimeout> | null = null;

const INPUT_EVENTS = ["pointermove", "pointerdown", "keydown", "wheel", "touchstart", "focus"] as const;

/** 0 at the start of a cycle, 1 half-way, 0 again at its end, easing in and out. */
export function swing(seconds: number, cycle: number): number {
  return 0.5 - 0.5 * Math.cos((2 * Math.PI * (seconds % cycle)) / cycle);
}

function tick(): void {
  if (performance.now() - lastInput >= REST_AFTER_MS) {
    rest();
    return;
  }
  const seconds = (performance.now() - started) / 1000;
  for (const fn of subscribers.keys()) {
    try {
      fn(seconds);
    } catch {
      /* one motion's fault stops no other */
    }
  }
}

/**
 * Marks the root element while every motion holds still ("data-motion=rest"), and while the page
 * is hidden ("data-hidden"), when also the spinners, which go on through a rest, hold still.
 */
function markStill(): void {
  const still = resting || document.hidden || prefersReducedMotion();
  if (still) document.documentElement.setAttribute("data-motion", "rest");
  else document.documentElement.removeAttribute("data-motion");
  document.documentElement.toggleAttribute("data-hidden", document.hidden);
}

/** One timer for the rest: it fires when the last input is REST_AFTER_MS old. */
function armRest(): void {
  if (restTimer !== null || resting) return;
  restTimer = setTimeout(
    () => {
      restTimer = null;
      if (performance.now() - lastInput >= REST_AFTER_MS) rest();
      else armRest();
    },
    Math.max(0, REST_AFTER_MS - (performance.now() - lastInput)),
  );
}

function run(): void {
  if (timer !== null || resting || subscribers.size === 0 || prefersReducedMotion() || document.hidden) return;
  timer = setInterval(tick, 1000 / SLOW_FPS);
}

function rest(): void {
  pause();
  if (resting) return;
  resting = true;
  markStill();
  for (const onRest of subscribers.values()) {
    try {
      onRest?.();
    } catch {
      /* as for a step */
    }
  }
}

function onInput(): void {
  lastInput = performance.now();
  if (!resting) return;
  resting = false;
  markStill();
  armRest();
  if (document.hidden) return;
  tick();
  run();
}

function pause(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

function onVisibility(): void {
  markStill();
  if (document.hidden) pause();
  else {
    tick();
    run();
  }
}

function listen(): void {
  if (started === 0) started = lastInput = performance.now();
  if (listening) return;
  document.addEventListener("visibilitychange", onVisibility);
  for (const type of INPUT_EVENTS) window.addEventListener(type, onInput, { capture: true, passive: true });
  try {
    window.matchMedia?.(REDUCED_MOTION_QUERY)?.addEventListener?.("change", markStill);
  } catch {
    /* no media queries: the preference is read at each change of state */
  }
  listening = true;
  armRest();
  markStill();
}

/**
 * Starts watching input, visibility and the reduced-motion preference so that the style sheet's
 * endless animations rest with the clock; every page calls it once when it mounts.
 */
export function startMotionRest(): void {
  if (typeof window !== "undefined") listen();
}

/**
 * Calls `fn` with the seconds since the clock started, now and on every step, and `onRest` when
 * the clock comes to rest for want of input (the next step after it is the wake-up); returns the
 * stop.
 */
export function onSlowTick(fn: SlowTick, onRest?: () => void): () => void {
  if (typeof window === "undefined") return () => {};
  listen();
  subscribers.set(fn, onRest);
  fn(prefersReducedMotion() ? 0 : (performance.now() - started) / 1000);
  run();
  return () => {
    subscribers.delete(fn);
    if (subscribers.size === 0) pause();
  };
}

/** Floats every ".animate-logo-float" element up 10 px and back every 4.5 s. */
export function startLogoFloat(): () => void {
  if (typeof document === "undefined") return () => {};
  const icons = document.getElementsByClassName("animate-logo-float");
  return onSlowTick((seconds) => {
    const y = (-10 * swing(seconds, 4.5)).toFixed(1);
    for (const el of Array.from(icons)) {
      if (el instanceof HTMLElement || el instanceof SVGElement) el.style.transform = `translateY(${y}px)`;
    }
  });
}
