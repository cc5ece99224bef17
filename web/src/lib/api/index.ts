// The one client module of the web application: the shared requests and settings here, and every
// feature's operations on the knowledge server (each feature folder's api.ts).
export * from "./core";
export * from "./links";
export * from "./controlPlane";
export { queryString, dispositionFilename, saveBlob } from "./knowledgeRequest";
export * from "./server";
export type * from "./records";
export * from "./native";
export * from "../../account/api";
export * from "../../calendar/api";
export * from "../../chat/api";
export * from "../../files/api";
export * from "../../inbox/api";
export * from "../../mail/api";
export * from "../../meeting/api";
export * from "../../onboarding/api";
export * from "../../preview/api";
export * from "../../recap/api";
export * from "../../recording/api";
export * from "../../search/api";
export * from "../../todos/api";
export { streamChat } from "../../chat/streamChat";
export { BETA_TERMS_URL, BETA_TERMS_VERSION, MAINTENANCE_ERROR } from "../config";
