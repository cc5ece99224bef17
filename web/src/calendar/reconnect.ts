// Renewing the Microsoft 365 connection when the calendar permission has lapsed.
import { openExternal } from "../lib/api";
import { pollOAuthFlow, startConnect } from "../account/api";
import { t } from "../i18n/I18nDictionary";
import { showToast } from "../toast/toast";

const POLL_MS = 2000;
const GIVE_UP_MS = 180_000;

export async function reconnectM365(
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
): Promise<boolean> {
  const start = await startConnect("m365");
  const url = start?.auth_url;
  const state = start?.state_token;
  if (!url || !state) {
    showToast({
      kind: "info",
      text: "Verbindung konnte nicht gestartet werden",
      body: start?.error ? String(start.error) : undefined,
    });
    return false;
  }
  await openExternal(url);
  const began = Date.now();
  while (Date.now() - began < GIVE_UP_MS) {
    await sleep(POLL_MS);
    const r = await pollOAuthFlow(state);
    if (r?.status === "completed") {
      showToast({ kind: "success", text: t("cal.toast.reconnected") });
      return true;
    }
    if (r?.status === "failed") {
      showToast({ kind: "info", text: "Verbindung abgebrochen", body: r.error ? String(r.error) : undefined });
      return false;
    }
  }
  return false;
}
