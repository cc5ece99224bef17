export * from "./types";
export * from "./dataChanged";
export * from "./refresh";
export * from "./widgets";
export * from "./hooks";
