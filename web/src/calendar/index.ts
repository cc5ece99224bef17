export * from "./time";
export * from "./draft";
export * from "./reconnect";
