export * from "./prompt";
export * from "./meta";
export * from "./badges";
