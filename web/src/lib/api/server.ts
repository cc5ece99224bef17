// The knowledge server itself: its health and the client log sent to it.
import { send } from "./knowledgeRequest";
import { nativeBridge } from "./core";
import { invoke } from "../../shell/bridge";
import { appService } from "../../shell/services";

export async function getHealth(): Promise<"ok" | "degraded" | "down"> {
  try {
    const res = await send("/healthz", { auth: "none", timeoutMs: 3000 });
    return res.ok ? "ok" : "degraded";
  } catch {
    return "down";
  }
}

export async function sendClientLog(reason = "manual"): Promise<boolean> {
  if (!nativeBridge()) return false;
  try {
    const tail = await invoke("rec_log_tail", { maxBytes: 262144 });
    if (typeof tail !== "string" || tail.trim() === "") return false;
    let version = "";
    try {
      version = String((await appService.version()) ?? "");
    } catch {
      version = "";
    }
    const res = await send("/client-log", { method: "POST", json: { content: tail, reason, app_version: version } });
    return res.ok;
  } catch {
    return false;
  }
}
