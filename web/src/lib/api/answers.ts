// Every answer a page reads is checked against its shape where it enters: an answer that is not
// what the operation reads (an HTML page of a captive portal, a string where a list belongs, a
// record without its required field) is a failure like a 5xx, never an empty or a definite state.
import * as v from "valibot";
import type { JsonRecord } from "./records";

/** What a status 200 with an answer of the wrong shape reads as. */
export const BAD_ANSWER = "Unerwartete Antwort des Servers";

/** An answer that arrived (2xx) but cannot be read as the operation's record. */
export class AnswerShapeError extends Error {
  constructor(
    readonly status: number,
    readonly reason: string,
  ) {
    super(`${BAD_ANSWER} (HTTP ${status})`);
    this.name = "AnswerShapeError";
  }
}

/** The schema of one answer: it checks the JSON value and gives the record the caller reads. */
export type Schema<T> = v.GenericSchema<unknown, T>;

/** Reads the body as JSON (text first, so a body that is not JSON is named as such). */
export async function answerJson(res: Response): Promise<unknown> {
  let text: string;
  try {
    text = await res.text();
  } catch (e) {
    throw new AnswerShapeError(res.status, `body unreadable: ${String(e)}`);
  }
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new AnswerShapeError(res.status, `not JSON: ${text.slice(0, 60)}`);
  }
}

/** Checks a JSON value against a schema; a value that does not fit throws `AnswerShapeError`. */
export function checkAnswer<T>(schema: Schema<T>, value: unknown, status = 200): T {
  const r = v.safeParse(schema, value);
  if (r.success) return r.output;
  const issue = r.issues[0];
  const at = issue.path?.map((p) => String(p.key)).join(".") ?? "";
  throw new AnswerShapeError(status, `${at || "answer"}: ${issue.message}`);
}

/** Reads and checks an answer in one step. */
export async function readAnswer<T>(res: Response, schema: Schema<T>): Promise<T> {
  return checkAnswer(schema, await answerJson(res), res.status);
}

// ---- building blocks of the answers' schemas ------------------------------------------------

/** A JSON object whose fields beyond the named ones pass through unchanged. */
export const anyRecord: Schema<JsonRecord> = v.looseObject({});

/** A field that may be missing or null, else of the given shape. */
export const maybe = <T>(schema: Schema<T>) => v.nullish(schema);

/** A field that may be missing or null (both read as `undefined`), else of the given shape. */
export const optional = <T>(schema: Schema<T>) =>
  v.pipe(
    v.nullish(schema),
    v.transform((x): T | undefined => x ?? undefined),
  );

/** A field that may be missing or null, then the given value. */
export const orDefault = <T>(schema: Schema<T>, fallback: () => T) => v.nullish(schema, fallback);

/** A list field: missing or null reads as [], anything but a list of the elements fails. */
export const listOf = <T>(element: Schema<T>) => v.nullish(v.array(element), () => [] as T[]);

/** An id the server writes as a number or a text. */
export const idValue = v.union([v.string(), v.number()]);
