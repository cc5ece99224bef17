// Records the knowledge server answers, as far as the client reads them. Answers are passed
// through unchanged: fields beyond the named ones stay on the record (as unknown values) for the
// pages that read them. Each feature's api.ts names the records of its own operations.

/** A JSON object of the server whose fields are not read here. */
export type JsonRecord = Record<string, unknown>;

/** A record with the named fields and whatever else the server sent. */
export type Open<T> = T & { [field: string]: unknown };
