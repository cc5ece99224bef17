/** A small ring that fills clockwise from twelve o'clock; indeterminate spins a quarter arc. */
export function ProgressRing({ progress = 0, indeterminate = false }: { progress?: number; indeterminate?: boolean }) {
  const r = 8;
  const c = 2 * Math.PI * r;
  const share = indeterminate ? 0.25 : Math.min(1, Math.max(0, progress));
  return (
    <svg
      width={22}
      height={22}
      viewBox="0 0 22 22"
      className={indeterminate ? "animate-spin" : undefined}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : Math.round(share * 100)}
    >
      <circle cx={11} cy={11} r={r} fill="none" stroke="rgb(255 255 255 / 0.25)" strokeWidth={2.5} />
      <circle
        cx={11}
        cy={11}
        r={r}
        fill="none"
        stroke="currentColor"
        strokeWidth={2.5}
        strokeLinecap="round"
        strokeDasharray={c}
        strokeDashoffset={c * (1 - share)}
        transform="rotate(-90 11 11)"
        style={{ transition: indeterminate ? undefined : "stroke-dashoffset 120ms linear" }}
      />
    </svg>
  );
}
