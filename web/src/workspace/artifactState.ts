// The artifact side panel's state and the "embed-artifact" page event that steers it.
export interface ArtifactState {
  id: number | null;
  kind: "page" | "sheet";
  refreshKey: number;
  lineage: number[];
}

export const noArtifact: ArtifactState = { id: null, kind: "page", refreshKey: 0, lineage: [] };

/** The state after an embed event, or the old one when the detail is not usable. */
export function embedArtifactState(s: ArtifactState, detail: unknown, now: number): ArtifactState {
  if (!detail || typeof detail !== "object") return s;
  const d = detail as { docId?: unknown; kind?: unknown; nonce?: unknown; keepLineage?: unknown };
  if (typeof d.docId !== "number" || !Number.isFinite(d.docId)) return s;
  const keep = d.keepLineage === true && s.lineage.length > 0;
  return {
    id: d.docId,
    kind: d.kind === "sheet" ? "sheet" : "page",
    refreshKey: typeof d.nonce === "number" ? d.nonce : now,
    lineage: keep ? [...s.lineage, d.docId] : [d.docId],
  };
}

export const PANEL_WIDTH_KEY = "marlix.artifactPanelWidth";
export const DEFAULT_PANEL_WIDTH = 560;

/** The stored side-panel width, or the default when none is stored or it is below 320. */
export function readPanelWidth(): number {
  try {
    const raw = localStorage.getItem(PANEL_WIDTH_KEY);
    if (raw === null) return DEFAULT_PANEL_WIDTH;
    const n = Number(raw);
    return Number.isFinite(n) && n >= 320 ? n : DEFAULT_PANEL_WIDTH;
  } catch {
    return DEFAULT_PANEL_WIDTH;
  }
}

export function storePanelWidth(width: number): void {
  try {
    localStorage.setItem(PANEL_WIDTH_KEY, String(Math.round(width)));
  } catch {
    /* storage unavailable: the width lives only for this page */
  }
}

/** The panel width for a pointer at x over a body row [left, right]. */
export function dragWidth(pointerX: number, rowRight: number, rowWidth: number): number {
  return Math.max(340, Math.min(rowRight - pointerX, rowWidth - 420));
}
