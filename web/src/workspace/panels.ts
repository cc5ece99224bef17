// Which full-page panel of the workspace is open. Apps, to-dos, mail, calendar, files and invites
// exclude each other: every opener closes all six first.
export type FullPanel = "apps" | "todos" | "mail" | "calendar" | "files" | "invites";

export interface PanelState {
  panel: FullPanel | null;
  calendarView: "month" | "day";
  calendarEvent: unknown;
  calendarDraft: unknown;
  mailDraft: unknown;
}

export const initialPanels: PanelState = {
  panel: null,
  calendarView: "month",
  calendarEvent: null,
  calendarDraft: null,
  mailDraft: null,
};

export type PanelAction =
  | { type: "closeAll" }
  | { type: "open"; panel: Exclude<FullPanel, "calendar" | "mail"> }
  | { type: "mail"; draft?: unknown }
  | { type: "calendar"; view: "month" | "day"; event?: unknown; draft?: unknown }
  /** The panel's own close control: it also forgets what the panel was opened with. */
  | { type: "closeOwn"; panel: FullPanel };

export function panelsReducer(s: PanelState, a: PanelAction): PanelState {
  switch (a.type) {
    case "closeAll":
      return { ...s, panel: null };
    case "open":
      return { ...s, panel: a.panel };
    case "mail":
      return { ...s, panel: "mail", mailDraft: a.draft ?? null };
    case "calendar":
      return {
        ...s,
        panel: "calendar",
        calendarView: a.view,
        calendarEvent: a.event ?? null,
        calendarDraft: a.draft ?? null,
      };
    case "closeOwn": {
      if (s.panel !== a.panel) return s;
      const next = { ...s, panel: null };
      if (a.panel === "mail") next.mailDraft = null;
      if (a.panel === "calendar") {
        next.calendarEvent = null;
        next.calendarDraft = null;
      }
      return next;
    }
  }
}

/** The widget column's "active panel". */
export function activeWidgetPanel(panel: FullPanel | null): "calendar" | "mail" | "todos" | "files" | null {
  return panel === "calendar" || panel === "mail" || panel === "todos" || panel === "files" ? panel : null;
}
