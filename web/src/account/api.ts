// The account's operations on the knowledge server: facts about the user, the user record and
// the connected accounts with their sign-in flow.
import * as v from "valibot";
import { send, read, readOrFail, readShape, succeeded, statusBodyError } from "../lib/api/knowledgeRequest";
import { bodyText, errorMessage } from "../lib/api/core";
import { AnswerShapeError, listOf, optional } from "../lib/api/answers";
import type { Open } from "../lib/api/records";

export type UserMe = Open<{ email?: string; display_name?: string }>;
export type Account = Open<{ id?: string; kind?: string; email?: string; status?: string }>;
export type ConnectStart = Open<{ auth_url?: string; state_token?: string; error?: string }>;
export type OAuthPoll = Open<{ status: "pending" | "completed" | "failed" | (string & {}); error_message?: string }>;

const text = optional(v.string());
const factsSchema = v.pipe(
  v.looseObject({ facts: v.nullish(v.record(v.string(), v.string()), () => ({})) }),
  v.transform((j) => j.facts),
);
const userMeSchema = v.looseObject({ email: text, display_name: text });
const accountsSchema = v.pipe(
  v.looseObject({
    accounts: listOf(v.looseObject({ id: text, kind: text, email: text, status: text })),
  }),
  v.transform((j) => j.accounts),
);
const connectStartSchema = v.looseObject({ auth_url: text, state_token: text, error: text });
const oauthPollSchema = v.looseObject({ status: v.string(), error_message: text });

export async function getUserFacts(): Promise<Record<string, string>> {
  return read<Record<string, string>>({}, "/user/facts", {}, factsSchema);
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
    return await readShape(res, userMeSchema);
  } catch (e) {
    console.warn("getUserMe error:", e);
    return null;
  }
}

/** The connected accounts; a list that cannot be read throws (an outage is no "nothing connected"). */
export async function listAccounts() {
  return readOrFail<Account[]>("/accounts", { retry: true }, accountsSchema);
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
    return await readShape(res, connectStartSchema);
  } catch (e) {
    if (e instanceof AnswerShapeError) return { error: e.message };
    return { error: "Orvix-Server nicht erreichbar: " + errorMessage(e).slice(0, 160) };
  }
}

export async function pollOAuthFlow(flow: string) {
  return read<OAuthPoll>({ status: "pending" }, "/connect/oauth/poll/" + encodeURIComponent(flow), {}, oauthPollSchema);
}
