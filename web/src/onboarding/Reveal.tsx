/** Text revealed word by word: each word fades in at start + index × step ms. */
export function Words({
  text,
  start = 0,
  step = 28,
  className,
}: {
  text: string;
  start?: number;
  step?: number;
  className?: string;
}) {
  const words = text.split(/\s+/).filter(Boolean);
  return (
    <span className={className}>
      {words.map((w, i) => (
        <span key={i} className="reveal-word" style={{ animationDelay: `${start + i * step}ms` }}>
          {w}
          {i < words.length - 1 ? "\u00a0" : ""}
        </span>
      ))}
    </span>
  );
}

/** Text revealed letter by letter. */
export function Letters({
  text,
  start = 0,
  step = 22,
  className,
}: {
  text: string;
  start?: number;
  step?: number;
  className?: string;
}) {
  return (
    <span className={className}>
      <span className="sr-only">{text}</span>
      {[...text].map((ch, i) => (
        <span key={i} aria-hidden className="letter-reveal" style={{ animationDelay: `${start + i * step}ms` }}>
          {ch === " " ? "\u00a0" : ch}
        </span>
      ))}
    </span>
  );
}

/** A block that fades in after a delay. */
export function FadeIn({
  delay = 0,
  children,
  className,
}: {
  delay?: number;
  children: React.ReactNode;
  className?: string;
}) {
  return (
    <div className={`animate-fade-in ${className ?? ""}`} style={{ animationDelay: `${delay}ms` }}>
      {children}
    </div>
  );
}

export function wordCount(text: string): number {
  return text.split(/\s+/).filter(Boolean).length;
}
