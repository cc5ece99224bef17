export * from "./bridge";
export * from "./services";
export * from "./pageEvents";
