// How status events change the assistant turn they belong to.
import type { ChatTurn, StatusExtras } from "./types";

const THINKING_KEEP = 2000;

/** The turn after one status event. */
export function applyStatus(turn: ChatTurn, phase: string, extras: StatusExtras = {}): ChatTurn {
  if (phase === "thinking" && extras.delta) {
    return { ...turn, thinking: ((turn.thinking ?? "") + extras.delta).slice(-THINKING_KEEP), status: "agent_working" };
  }
  if (phase === "agent_step" && extras.tool) {
    const step = extras.detail !== undefined ? { tool: extras.tool, detail: extras.detail } : { tool: extras.tool };
    return { ...turn, steps: [...(turn.steps ?? []), step], status: "agent_working" };
  }
  if (phase === "agent_needed") return { ...turn, agentHandoff: true, status: "agent_working" };
  return { ...turn, status: statusText(phase, extras) };
}

/** The status text of a phase, refined by its extras for the status line. */
export function statusText(phase: string, x: StatusExtras): string {
  if (phase.startsWith("analyzing_file") && x.filename) return `${phase}:${x.filename}`;
  if (phase === "search" && x.documents !== undefined) return `search:${x.documents}`;
  if (phase === "found") return `found:${x.sources ?? 0}:${(x.kinds ?? []).join(",")}`;
  if (phase.startsWith("skill_run") && x.tools && x.tools.length > 0) return `${phase}:${x.tools.join(",")}`;
  return phase;
}
