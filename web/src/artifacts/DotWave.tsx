import { motion } from "motion/react";

export interface DotWaveProps {
  caption?: string;
  cols?: number;
  rows?: number;
  /** Centre the grid in its parent (without a caption). */
  fill?: boolean;
}

const PITCH = 12;
const DOT = 4;
const dots = (opacity: number) =>
  `radial-gradient(circle at ${DOT / 2}px ${DOT / 2}px, rgba(59,130,246,${opacity}) ${DOT / 2}px, transparent ${DOT / 2 + 0.5}px)`;

/** The placeholder of artifacts that are still being made: a dot grid with a sweeping band. */
export function DotWave({ caption, cols = 28, rows = 14, fill = false }: DotWaveProps) {
  const width = DOT * cols + (PITCH - DOT) * (cols - 1);
  const height = DOT * rows + (PITCH - DOT) * (rows - 1);
  const band = Math.round(width / 4);
  const grid = { backgroundImage: dots(1), backgroundSize: `${PITCH}px ${PITCH}px`, width, height };
  const wave = (
    <div className="relative overflow-hidden" style={{ width, height }} data-testid="dot-wave">
      <div className="absolute inset-0 opacity-[0.18]" style={grid} />
      <motion.div
        className="absolute top-0 overflow-hidden"
        style={{ width: band, height, left: -band }}
        animate={{ x: [0, width + band] }}
        transition={{ duration: 2.4, repeat: Infinity, ease: "linear" }}
      >
        <motion.div
          className="absolute top-0"
          style={{ ...grid, left: band }}
          animate={{ x: [0, -(width + band)] }}
          transition={{ duration: 2.4, repeat: Infinity, ease: "linear" }}
        />
      </motion.div>
    </div>
  );
  if (fill) return <div className="flex h-full w-full items-center justify-center">{wave}</div>;
  return (
    <div className="my-2 flex flex-col gap-2">
      {caption && <div className="text-[13px] text-muted">{caption}</div>}
      {wave}
    </div>
  );
}
