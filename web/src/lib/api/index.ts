// The shared client of the web application: the requests, sessions, links and settings every
// feature uses. Each feature's operations on the knowledge server live in its own api.ts, and its
// wrappers of the native commands in its native.ts.
export * from "./core";
export * from "./links";
export * from "./controlPlane";
export { queryString, dispositionFilename, saveBlob } from "./knowledgeRequest";
export * from "./server";
export type * from "./records";
export { BETA_TERMS_URL, BETA_TERMS_VERSION, MAINTENANCE_ERROR } from "../config";
