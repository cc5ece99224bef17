import type { ReactNode } from "react";
import type { ContactSuggestion } from "./";

/** The drop-down of contact suggestions under an address field. */
export function ContactSuggestionList({
  items,
  highlighted,
  onTake,
  badge,
  className,
}: {
  items: ContactSuggestion[];
  highlighted: number;
  onTake: (s: ContactSuggestion) => void;
  badge: (s: ContactSuggestion) => ReactNode;
  className: string;
}) {
  if (items.length === 0) return null;
  return (
    <div
      className={`z-30 mt-1 overflow-hidden rounded-xl border border-border bg-surface shadow-lg ${className}`}
      role="listbox"
    >
      {items.map((s, i) => (
        <button
          key={s.email}
          type="button"
          role="option"
          aria-selected={i === highlighted}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onTake(s)}
          className={`flex w-full items-center gap-2 px-2.5 py-1.5 text-left text-sm ${i === highlighted ? "bg-accent-soft" : "hover:bg-surface-2"}`}
        >
          {badge(s)}
          <span className="min-w-0">
            <span className="block truncate font-medium">{s.name}</span>
            <span className="block truncate text-xs text-muted">
              {s.email}
              {s.org ? " · " + s.org : ""}
            </span>
          </span>
        </button>
      ))}
    </div>
  );
}
