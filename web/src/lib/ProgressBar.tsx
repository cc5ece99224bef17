/**
 * A thin determinate bar, 0..100. The fill grows by a horizontal scale (no width animation), and
 * the bar tells assistive technology its value.
 */
export function ProgressBar({
  value,
  label,
  className = "",
  testId,
}: {
  value: number;
  label?: string;
  className?: string;
  testId?: string;
}) {
  const pct = Math.max(0, Math.min(100, Math.round(Number.isFinite(value) ? value : 0)));
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct}
      aria-label={label}
      data-testid={testId}
      className={`h-1 overflow-hidden rounded-full bg-surface-3 ${className}`}
    >
      <div
        className="h-full w-full origin-left rounded-full bg-accent transition-transform duration-150 ease-linear"
        style={{ transform: `scaleX(${pct / 100})` }}
      />
    </div>
  );
}
