import { useEffect, useRef } from "react";
import { onSlowTick, swing } from "../styles/slowMotion";

// The onboarding's moving background: four soft colour fields on pale lilac that drift and shift
// their colour. They are painted into a small canvas (scaled up, which keeps them soft) on the
// pages' slow clock instead of sixty times a second: see styles/slowMotion.ts. The four
// ".aurora-blob" elements are the still picture shown until the canvas has painted.

/** The canvas holds one pixel per SCALE × SCALE pixels of the screen. */
const SCALE = 8;
/** Width of the soft rim: the standard deviation of the blur it stands for, in pixels. */
const SIGMA = 96;
const OPACITY = 0.7;

interface Field {
  size: number;
  /** Centre of the field at rest, from the screen's width and height. */
  centre: (w: number, h: number) => [number, number];
  /** Offset at the half-way point of the drift, as fractions of the field's size. */
  drift: [number, number];
  driftSeconds: number;
  colour: [number, number, number];
  /** The colour at the height of its shift (the first turned 40° around the colour wheel). */
  shifted: [number, number, number];
  shiftSeconds: number;
}

export const FIELDS: Field[] = [
  {
    size: 720,
    centre: () => [160, 160],
    drift: [0.85, 0.18],
    driftSeconds: 32,
    colour: [0xc5, 0xcd, 0xf9],
    shifted: [0xe3, 0xc5, 0xf5],
    shiftSeconds: 26,
  },
  {
    size: 620,
    centre: (w) => [w - 130, 130],
    drift: [-0.32, 0.36],
    driftSeconds: 30,
    colour: [0xf5, 0xc3, 0xd7],
    shifted: [0xf1, 0xc7, 0xbd],
    shiftSeconds: 22,
  },
  {
    size: 520,
    centre: (w, h) => [w / 2, h - 60],
    drift: [0.22, -0.28],
    driftSeconds: 30,
    colour: [0xff, 0xd8, 0xb5],
    shifted: [0xdd, 0xe3, 0xa9],
    shiftSeconds: 28,
  },
  {
    size: 460,
    centre: (w, h) => [w - 110, 0.3 * h + 230],
    drift: [0.2, -0.16],
    driftSeconds: 34,
    colour: [0xb9, 0xde, 0xf7],
    shifted: [0xd4, 0xd5, 0xff],
    shiftSeconds: 24,
  },
];

/** The rim of a blurred disc: how much colour remains at each distance from its edge. */
const RIM: [number, number][] = [
  [-2, 0.977],
  [-1, 0.841],
  [0, 0.5],
  [1, 0.159],
  [2, 0.023],
  [3, 0],
];

/** Paints the fields as they stand `seconds` after the start on a screen of w × h pixels. */
export function paintAurora(g: CanvasRenderingContext2D, w: number, h: number, seconds: number): void {
  const k = 1 / SCALE;
  g.setTransform(k, 0, 0, k, 0, 0);
  g.globalAlpha = 1;
  g.fillStyle = "#f6f3f8";
  g.fillRect(0, 0, w, h);
  g.globalAlpha = OPACITY;
  for (const f of FIELDS) {
    const [cx0, cy0] = f.centre(w, h);
    const d = swing(seconds, f.driftSeconds);
    const cx = cx0 + f.drift[0] * f.size * d;
    const cy = cy0 + f.drift[1] * f.size * d;
    const m = swing(seconds, f.shiftSeconds);
    const [r, gr, b] = f.colour.map((c, i) => Math.round(c + (f.shifted[i] - c) * m));
    const radius = f.size / 2;
    const outer = radius + 3 * SIGMA;
    const grad = g.createRadialGradient(cx, cy, 0, cx, cy, outer);
    grad.addColorStop(0, `rgba(${r},${gr},${b},1)`);
    for (const [at, alpha] of RIM) {
      const pos = (radius + at * SIGMA) / outer;
      if (pos > 0) grad.addColorStop(Math.min(1, pos), `rgba(${r},${gr},${b},${alpha})`);
    }
    g.fillStyle = grad;
    g.fillRect(cx - outer, cy - outer, 2 * outer, 2 * outer);
  }
}

function canPaint(): boolean {
  if (typeof window === "undefined" || typeof HTMLCanvasElement === "undefined") return false;
  // The test DOM has no canvas drawing.
  return !navigator.userAgent.includes("jsdom");
}

export function Aurora() {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const root = box.current;
    const c = canvas.current;
    if (!root || !c || !canPaint()) return;
    const g = c.getContext("2d");
    if (!g) return;
    let last = 0;
    const paint = (seconds: number) => {
      last = seconds;
      const w = root.clientWidth;
      const h = root.clientHeight;
      if (w === 0 || h === 0) return;
      const cw = Math.ceil(w / SCALE);
      const ch = Math.ceil(h / SCALE);
      if (c.width !== cw || c.height !== ch) {
        c.width = cw;
        c.height = ch;
      }
      paintAurora(g, w, h, seconds);
      root.dataset.live = "1";
    };
    const onResize = () => paint(last);
    const stop = onSlowTick(paint);
    window.addEventListener("resize", onResize);
    return () => {
      stop();
      window.removeEventListener("resize", onResize);
    };
  }, []);

  return (
    <div className="aurora" ref={box} aria-hidden>
      <div className="aurora-blob b1" />
      <div className="aurora-blob b2" />
      <div className="aurora-blob b3" />
      <div className="aurora-blob b4" />
      <canvas className="aurora-canvas" ref={canvas} />
    </div>
  );
}
