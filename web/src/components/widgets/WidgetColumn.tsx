// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
import type { ReactNode } from "react";

export type WidgetPanel = "calendar" | "mail" | "todos" | "files" | null;

export interface WidgetColumnProps {
  /** The header slot (status banner of the connected accounts). */
  headerSlot?: ReactNode;
  /** Files dropped on the drop zone card, with the in-progress count and phase of the indexing. */
  onDropFiles?: (files: File[]) => void;
  dropBusyCount?: number;
  dropPhase?: string | null;
  onOpenTodos?: () => void;
  onOpenMail?: () => void;
  onOpenToday?: () => void;
  /** One event of the today card; the workspace opens the calendar in day view on it. */
  onOpenEvent?: (event: unknown) => void;
  onOpenFiles?: () => void;
  activePanel?: WidgetPanel;
}

export function WidgetColumn(_props: WidgetColumnProps) {
  return <aside data-testid="widget-column" className="w-80 shrink-0" />;
}
