// The one client module of the web application.
export * from "./core";
export * from "./links";
export * from "./controlPlane";
export * from "./knowledge";
export type * from "./records";
export * from "./native";
export { streamChat } from "../../chat/streamChat";
export { BETA_TERMS_URL, BETA_TERMS_VERSION, MAINTENANCE_ERROR } from "../config";
