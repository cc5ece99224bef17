// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
export interface CalendarPanelProps {
  open: boolean;
  /** "day" opens the day view, anything else the month view. */
  initialView?: "month" | "day";
  /** A CalendarEvent to show in detail, or none. */
  initialEvent?: unknown;
  /** A CalendarDraft to be created, or none. */
  draft?: unknown;
  onClose: () => void;
}

export function CalendarPanel({ open }: CalendarPanelProps) {
  return open ? <div data-testid="calendar-panel" /> : null;
}
