import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import nativeCommands from "../../src/shell/native-commands.json";

// The page side names a native command only through the contract (the typed invoke takes no
// other name), so the contract's table is checked against the one list of the native table's
// names, which the native tests check against the table itself.
const contract = readFileSync(resolve(import.meta.dirname, "../../src/shell/contract.ts"), "utf8");

function keysOf(interfaceName: string): string[] {
  const start = contract.indexOf(`export interface ${interfaceName} {`);
  expect(start, interfaceName).toBeGreaterThanOrEqual(0);
  const body = contract.slice(start, contract.indexOf("\n}", start));
  return [...body.matchAll(/^ {2}"?([\w:|-]+)"?: Command</gm)].map((m) => m[1]);
}

describe("the command contract", () => {
  it("the native list is sorted and names each command once", () => {
    expect(nativeCommands).toEqual([...new Set(nativeCommands)].sort());
  });

  it("names exactly the commands of the native list", () => {
    const names = keysOf("NativeCommands");
    expect(names.filter((n) => !nativeCommands.includes(n)), "in the contract, not in the native table").toEqual([]);
    expect(nativeCommands.filter((n) => !names.includes(n)), "in the native table, not in the contract").toEqual([]);
  });

  it("keeps the shell's service commands apart from the native table", () => {
    const services = keysOf("ServiceCommands");
    expect(services.length).toBeGreaterThan(0);
    expect(services.filter((n) => !n.startsWith("plugin:") || nativeCommands.includes(n))).toEqual([]);
  });
});
