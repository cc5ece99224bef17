// The recap's operations on the knowledge server: the recap, notes, speakers, its calendar
// event, and export and sharing.
import {
  send,
  readJson,
  read,
  succeeded,
  statusError,
  list,
  saveBlob,
  dispositionFilename,
} from "../lib/api/knowledgeRequest";
import * as v from "valibot";
import { anyRecord, maybe, optional, orDefault, type Schema } from "../lib/api/answers";
import { bodyText } from "../lib/api/core";
import type { JsonRecord, Open } from "../lib/api/records";

/** A recap of a processed recording (the recap window's payload). */
export type Recap = JsonRecord;
/** A calendar event a recording may belong to. */
export type RecapEvent = Open<{ eventId: string; titel?: string; abstandMin?: number; teilnehmerZahl?: number }>;
export type RecapEvents = Open<{ aktuell: RecapEvent | null; kandidaten: RecapEvent[]; ohneTermin: boolean }>;
/** The answer of choosing a recording's calendar event: whether it worked, and the recap as it now stands. */
export type RecapEventChoice = Open<{ ok: boolean; recap?: unknown }>;
export type RecapShareRoute = JsonRecord;

/** An event needs its id (the choice names it); its title, distance and attendee count may be missing. */
const recapEventSchema = v.looseObject({
  eventId: v.string(),
  titel: optional(v.string()),
  abstandMin: optional(v.number()),
  teilnehmerZahl: optional(v.number()),
}) satisfies Schema<RecapEvent>;

/** The candidates are the answer; the current event may be missing (none chosen). */
const recapEventsSchema = v.looseObject({
  aktuell: orDefault(recapEventSchema, () => null),
  kandidaten: v.array(recapEventSchema),
  ohneTermin: orDefault(v.boolean(), () => false),
}) satisfies Schema<RecapEvents>;

/** Whether the choice worked; the recap as it now stands, when sent, is a record. */
const recapEventChoiceSchema = v.looseObject({
  ok: v.boolean(),
  recap: maybe(anyRecord),
}) satisfies Schema<RecapEventChoice>;
export type SpeakerResult = Open<{ ok?: boolean; error?: string }>;

export async function ladeRecap(docId: number | string) {
  return read<Recap | null>(null, "/recording/recap", { query: { doc_id: docId } }, (j) =>
    j.recap !== null && typeof j.recap === "object" ? (j.recap as Recap) : null,
  );
}

export function saveRecordingNotes(docId: number | string, text: string) {
  return succeeded("/recording/notes", { method: "POST", json: { doc_id: docId, text } }, "saveRecordingNotes failed:");
}

export async function assignSpeakers(docId: number | string, mapping: Record<string, string>) {
  try {
    const res = await send("/recording/speakers", { method: "POST", json: { doc_id: docId, mapping } });
    if (!res.ok) return { ok: false, error: await statusError(res) } as SpeakerResult;
    return (await readJson(res)) as SpeakerResult;
  } catch (e) {
    return { ok: false, error: String(e) } as SpeakerResult;
  }
}

export async function recapTermine(docId: number | string) {
  return read<RecapEvents>(
    { aktuell: null, kandidaten: [], ohneTermin: false },
    "/recording/recap/termine",
    { query: { doc_id: docId } },
    recapEventsSchema,
  );
}

export async function recapTerminSetzen(docId: number | string, eventId: string | null) {
  return read<RecapEventChoice>(
    { ok: false },
    "/recording/recap/termin",
    { method: "POST", json: { doc_id: docId, event_id: eventId } },
    recapEventChoiceSchema,
  );
}

export async function recapVersandwege() {
  return read<RecapShareRoute[]>([], "/recording/recap/share/wege", {}, (j) => list(j.wege));
}

export interface RecapParts {
  zusammenfassung: boolean;
  zusagen: boolean;
  transkript: boolean;
}

export async function recapHerunterladen(docId: number | string, format: string, parts: RecapParts) {
  try {
    const res = await send("/recording/recap/export", {
      query: {
        doc_id: docId,
        format,
        zusammenfassung: String(parts.zusammenfassung),
        zusagen: String(parts.zusagen),
        transkript: String(parts.transkript),
      },
    });
    if (!res.ok) return { ok: false as const, fehler: await statusError(res) };
    const name = dispositionFilename(res.headers.get("Content-Disposition"), `Recap.${format}`);
    saveBlob(await res.blob(), name, 30_000);
    return { ok: true as const };
  } catch (e) {
    return { ok: false as const, fehler: String(e) };
  }
}

export async function recapTeilen(docId: number | string, an: string[], parts: RecapParts, anhaenge: unknown[] = []) {
  try {
    const res = await send("/recording/recap/share", {
      method: "POST",
      json: { doc_id: docId, an, ...parts, anhaenge },
    });
    if (!res.ok) {
      const t = (await bodyText(res)).slice(0, 200);
      return { ok: false as const, fehler: t || `HTTP ${res.status}` };
    }
    const j = await readJson(res);
    return { ok: true as const, weg: j.weg as string | undefined, absender: j.absender as string | undefined };
  } catch (e) {
    return { ok: false as const, fehler: String(e) };
  }
}
