import { resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import nativeCommands from "../../src/shell/native-commands.json";
import nativeEvents from "../../src/shell/native-events.json";
import serviceCommands from "../../src/shell/service-commands.json";

// The page side names a native command only through the contract (the typed invoke takes no
// other name and no other arguments), so the contract's table is checked against the one list of
// the native table's commands and argument keys, which the native tests check against the rows
// themselves. The contract is read with the compiler, so an argument type written through an
// alias counts as well as one written out.
const contractPath = resolve(import.meta.dirname, "../../src/shell/contract.ts");
const program = ts.createProgram([contractPath], { strict: true, noEmit: true, skipLibCheck: true, types: [] });
const checker = program.getTypeChecker();
const source = program.getSourceFile(contractPath);

function tableOf(interfaceName: string): ts.Type {
  const decl = source?.statements.find(
    (s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === interfaceName,
  );
  expect(decl, interfaceName).toBeDefined();
  return checker.getTypeAtLocation(decl!);
}

type Need = "required" | "optional";

/** A key the page may leave out or send as null is optional: the native side reads both as absent. */
function needOf(key: ts.Symbol): Need {
  if (key.flags & ts.SymbolFlags.Optional) return "optional";
  const type = checker.getTypeOfSymbol(key);
  const parts = type.isUnion() ? type.types : [type];
  return parts.some(
    (t) => t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined | ts.TypeFlags.Unknown | ts.TypeFlags.Any),
  )
    ? "optional"
    : "required";
}

/** Each command of a table with its argument keys, as the contract types them. */
function argumentKeys(interfaceName: string): Record<string, Record<string, Need>> {
  const out: Record<string, Record<string, Need>> = {};
  for (const command of tableOf(interfaceName).getProperties()) {
    const args = checker.getTypeOfSymbol(command).getProperty("args");
    expect(args, command.name).toBeDefined();
    const keys: Record<string, Need> = {};
    for (const key of checker.getTypeOfSymbol(args!).getProperties()) keys[key.name] = needOf(key);
    out[command.name] = keys;
  }
  return out;
}

const listed: Record<string, Record<string, string>> = nativeCommands;
const listedServices: Record<string, Record<string, string>> = serviceCommands;

describe("the command contract", () => {
  it("the native list is sorted, and names each key required or optional", () => {
    const names = Object.keys(listed);
    expect(names).toEqual([...names].sort());
    const needs = Object.values(listed).flatMap((keys) => Object.values(keys));
    expect(needs.filter((n) => n !== "required" && n !== "optional")).toEqual([]);
  });

  it("names exactly the commands of the native list, each with its argument keys and their need", () => {
    const contract = argumentKeys("NativeCommands");
    const names = Object.keys(contract);
    expect(
      names.filter((n) => !(n in listed)),
      "in the contract, not in the native table",
    ).toEqual([]);
    expect(
      Object.keys(listed).filter((n) => !names.includes(n)),
      "in the native table, not in the contract",
    ).toEqual([]);
    // A key the contract adds, leaves out, makes optional where the row requires it, or the other
    // way round, shows here with its command.
    expect(contract).toEqual(listed);
  });

  it("keeps the shell's service commands apart from the native table", () => {
    const services = Object.keys(argumentKeys("ServiceCommands"));
    expect(services.length).toBeGreaterThan(0);
    expect(services.filter((n) => !n.startsWith("plugin:") || n in listed)).toEqual([]);
    expect(Object.keys(listedServices).filter((n) => n in listed)).toEqual([]);
  });
});

// The shell's own service commands are listed with their argument keys in service-commands.json,
// which the native tests check against the shell's table. The pages type the ones they call: each
// one listed, with the listed keys; a key the shell requires is required in the contract too (one
// the shell takes as optional the pages may always send).
describe("the service contract", () => {
  it("the list is sorted, names only plugin: commands, and each key required or optional", () => {
    const names = Object.keys(listedServices);
    expect(names).toEqual([...names].sort());
    expect(names.filter((n) => !/^plugin:[a-z]+\|[a-z_]+$/.test(n))).toEqual([]);
    const needs = Object.values(listedServices).flatMap((keys) => Object.values(keys));
    expect(needs.filter((n) => n !== "required" && n !== "optional")).toEqual([]);
  });

  it("types only listed service commands, each with the listed keys and no required key optional", () => {
    const contract = argumentKeys("ServiceCommands");
    expect(
      Object.keys(contract).filter((n) => !(n in listedServices)),
      "in the contract, not in the shell's table",
    ).toEqual([]);
    const keys = (o: Record<string, string>) => Object.keys(o).sort();
    const differ = Object.entries(contract)
      .filter(([name]) => name in listedServices)
      .filter(
        ([name, args]) =>
          keys(args).join() !== keys(listedServices[name]).join() ||
          Object.entries(listedServices[name]).some(([key, need]) => need === "required" && args[key] !== "required"),
      )
      .map(([name, args]) => ({ name, contract: args, listed: listedServices[name] }));
    expect(differ).toEqual([]);
  });
});

// The events between the native side and the windows are listed once with their payloads, in
// native-events.json: null (the event only says that something happened), "text" (a string), or
// the payload object's keys, each "required" or "optional" (a key that may be left out; a key
// written as null is there). The native tests check every event they see sent against the same
// list.
type EventPayload = null | "text" | Record<string, Need>;

function payloadOf(event: ts.Symbol): EventPayload | string {
  const type = checker.getTypeOfSymbol(event);
  if (type.flags & ts.TypeFlags.Null) return null;
  if (type.flags & ts.TypeFlags.String) return "text";
  if (!(type.flags & ts.TypeFlags.Object)) return `not an object: ${checker.typeToString(type)}`;
  const keys: Record<string, Need> = {};
  for (const key of type.getProperties())
    keys[key.name] = key.flags & ts.SymbolFlags.Optional ? "optional" : "required";
  return keys;
}

const listedEvents: Record<string, EventPayload> = nativeEvents as Record<string, EventPayload>;

describe("the event contract", () => {
  it("the list is sorted, and each payload is null, text or keys named required or optional", () => {
    const names = Object.keys(listedEvents);
    expect(names).toEqual([...names].sort());
    const odd = Object.entries(listedEvents).filter(
      ([, p]) =>
        p !== null &&
        p !== "text" &&
        (typeof p !== "object" || Object.values(p).some((n) => n !== "required" && n !== "optional")),
    );
    expect(odd).toEqual([]);
  });

  it("types exactly the listed events, each with the listed payload", () => {
    const contract: Record<string, EventPayload | string> = {};
    for (const event of tableOf("NativeEvents").getProperties()) contract[event.name] = payloadOf(event);
    expect(contract).toEqual(listedEvents);
  });
});
