// One slow clock for the pages' decorative motion (the onboarding's background, the floating
// application icon). On a window that WebKit renders in software every frame repaints the whole
// window, whatever moved, so endless motion at sixty frames a second costs a processor core.
// These motions are slow and soft: a few still steps a second read the same, and one clock puts
// all of them into the same frame. Nothing ticks while the page is hidden or when the platform
// asks for reduced motion.

/** Steps per second of all slow motion. */
export const SLOW_FPS = 1.5;

export type SlowTick = (seconds: number) => void;

const subscribers = new Set<SlowTick>();
let timer: ReturnType<typeof setInterval> | null = null;
let started = 0;
let listening = false;

export function reducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** 0 at the start of a cycle, 1 half-way, 0 again at its end, easing in and out. */
export function swing(seconds: number, cycle: number): number {
  return 0.5 - 0.5 * Math.cos((2 * Math.PI * (seconds % cycle)) / cycle);
}

function tick(): void {
  const seconds = (performance.now() - started) / 1000;
  for (const fn of subscribers) {
    try {
      fn(seconds);
    } catch {
      /* one motion's fault stops no other */
    }
  }
}

function run(): void {
  if (timer !== null || subscribers.size === 0 || reducedMotion() || document.hidden) return;
  timer = setInterval(tick, 1000 / SLOW_FPS);
}

function pause(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

function onVisibility(): void {
  if (document.hidden) pause();
  else {
    tick();
    run();
  }
}

/** Calls `fn` with the seconds since the clock started, now and on every step; returns the stop. */
export function onSlowTick(fn: SlowTick): () => void {
  if (typeof window === "undefined") return () => {};
  if (started === 0) started = performance.now();
  if (!listening) {
    document.addEventListener("visibilitychange", onVisibility);
    listening = true;
  }
  subscribers.add(fn);
  fn(reducedMotion() ? 0 : (performance.now() - started) / 1000);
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
