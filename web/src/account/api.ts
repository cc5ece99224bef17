// The account's operations on the knowledge server: facts about the user, the user record and
// the connected accounts with their sign-in flow.
import { send, readJson, read, readOrFail, succeeded, statusBodyError, list, whole } from "../lib/api/knowledgeRequest";
import { bodyText, errorMessage } from "../lib/api/core";
import type { Open } from "../lib/api/records";

export type UserMe = Open<{ email?: string; display_name?: string }>;
export type Account = Open<{ id?: string; kind?: string; email?: string; status?: string }>;
export type ConnectStart = Open<{ auth_url?: string; state_token?: string; error?: string }>;
export type OAuthPoll = Open<{ status: "pending" | "completed" | "failed" | (string & {}); error_message?: string }>;

export async function getUserFacts(): Promise<Record<string, string>> {
  return read<Record<string, string>>({}, "/user/facts", {}, (j) =>
    j.facts !== null && typeof j.facts === "object" ? (j.facts as Record<string, string>) : {},
  );
}

export function setUserFacts(facts: Record<string, string>) {
  return succeeded("/user/facts", { method: "POST", json: { facts } });
}

export async function getUserMe(): Promise<UserMe | null> {
  try {
    const res = await send("/users/me");
    if (!res.ok) {
      console.warn("getUserMe failed:", res.status, await bodyText(res));
      return null;
    }
    return await readJson(res);
  } catch (e) {
    console.warn("getUserMe error:", e);
    return null;
  }
}

/** The connected accounts; a list that cannot be read throws (an outage is no "nothing connected"). */
export async function listAccounts() {
  return readOrFail<Account[]>("/accounts", { retry: true }, (j) => list<Account>(j.accounts));
}

export async function removeAccount(id: string) {
  const res = await send("/accounts/" + id, { method: "DELETE" });
  if (!res.ok) return { ok: false as const, error: await statusBodyError(res) };
  return { ok: true as const };
}

export async function startConnect(provider: string): Promise<ConnectStart> {
  try {
    const res = await send("/connect/" + provider + "/start", { method: "POST", retry: true });
    if (!res.ok) return { error: await statusBodyError(res) };
    return (await readJson(res)) as ConnectStart;
  } catch (e) {
    return { error: "Orvix-Server nicht erreichbar: " + errorMessage(e).slice(0, 160) };
  }
}

export async function pollOAuthFlow(flow: string) {
  return read<OAuthPoll>({ status: "pending" }, "/connect/oauth/poll/" + encodeURIComponent(flow), {}, whole);
}
