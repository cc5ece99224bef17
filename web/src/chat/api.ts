// The chat's operations on the knowledge server: clarifying questions, the chat history and
// the transcription of dictated voice.
import { send, readJson, readOrThrow, list } from "../lib/api/knowledgeRequest";
import { bodyText } from "../lib/api/core";
import type { JsonRecord, Open } from "../lib/api/records";
import { getLang } from "../i18n/LocaleState";

export type SessionSummary = {
  session_id: string | number | undefined;
  user_id: string | undefined;
  last_seen_at: string | undefined;
  turn_count: number | undefined;
};
/** A turn of a chat history; its fields belong to the chat pages. */
export type ChatTurn = JsonRecord;
export type VoiceTranscript = Open<{ text?: string }>;

export async function phraseClarifyAnswer(question: string, answers: string[], freeText?: string): Promise<string> {
  const local = [...answers, freeText ?? ""]
    .map((a) => (typeof a === "string" ? a.trim() : ""))
    .filter(Boolean)
    .join("; ");
  try {
    const res = await send("/chat/phrase-answer", {
      method: "POST",
      json: { question, answers, free_text: freeText ?? "" },
    });
    if (!res.ok) return local;
    const j = await readJson(res);
    const text = typeof j.text === "string" ? j.text.trim() : "";
    return text || local;
  } catch {
    return local;
  }
}

export async function saveClarifySelection(
  sessionId: string | null | undefined,
  question: string,
  selected: string[],
  freeText: string,
): Promise<void> {
  if (!sessionId) return;
  try {
    await send("/chat/clarify-selected", {
      method: "POST",
      json: { session_id: sessionId, question, selected, free_text: freeText },
    });
  } catch {
    /* ignored */
  }
}

export async function listSessions(): Promise<SessionSummary[]> {
  return readOrThrow<SessionSummary[]>([], "/history?limit=20", { retry: true }, (j) =>
    list(j.sessions).map((s) => ({
      session_id: (s.id ?? s.session_id) as string | number | undefined,
      user_id: s.user_id as string | undefined,
      last_seen_at: (s.ended_at ?? s.last_seen_at) as string | undefined,
      turn_count: s.turn_count as number | undefined,
    })),
  );
}

export async function getSessionHistory(id: string) {
  return readOrThrow<ChatTurn[]>([], "/history/" + id, { retry: true }, (j) => list<ChatTurn>(j.turns));
}

function base64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export async function transcribeVoice(wavBase64: string): Promise<VoiceTranscript> {
  const form = new FormData();
  form.append("file", new Blob([base64ToBytes(wavBase64) as BlobPart], { type: "audio/wav" }), "voice.wav");
  const res = await send("/transcribe-voice", {
    method: "POST",
    auth: "serviceKey",
    body: form,
    query: { language: getLang() },
  });
  if (!res.ok) throw new Error(`transcribe ${res.status}: ${(await bodyText(res)).slice(0, 200)}`);
  return readJson(res);
}
