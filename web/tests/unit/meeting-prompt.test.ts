import { describe, expect, it } from "vitest";
import {
  badgeFor,
  deviceArt,
  deviceDisplayName,
  providerName,
  reminderButtons,
  snoozeChoices,
} from "../../src/meeting/prompt";
import { decodePayload, encodePayload } from "../../src/meeting/payload";
import { sheetsOf, untilPill } from "../../src/meeting/briefing";

const REF = 1_800_000_000;

describe("reminder card", () => {
  it.each([
    [50, "toast.meeting.badgeOneMin", true],
    [-30, "toast.meeting.badgeNow", true],
    [20, "toast.meeting.badgeNow", true],
    [121, "toast.meeting.badgeInMin", false],
    [15 * 60, "toast.meeting.badgeInMin", false],
  ])("a start %i s ahead shows %s (amber %s)", (ahead, key, amber) => {
    const b = badgeFor(REF + ahead, REF);
    expect(b.key).toBe(key);
    expect(b.amber).toBe(amber);
  });

  it.each([
    [50, []],
    [15 * 60, [2, 5, 10, 15]],
    [5 * 60, [2, 5]],
  ])("a start %i s ahead offers snoozes %j", (ahead, mins) => {
    const c = snoozeChoices(REF + ahead, REF);
    expect(c.map((x) => x.min)).toEqual(mins);
    for (const x of c) expect(x.fireAtSec).toBe(REF + 60 * x.min);
  });

  const row = (item: { meetingUrl: string | null; provider: string | null }, snooze: boolean) =>
    reminderButtons(item, snooze).map(
      (b) => `${b.kind}:${b.label.replace("toast.meeting.", "")}:${b.share}${b.primary ? "*" : ""}`,
    );

  it.each([
    [
      "provider, link, no snooze",
      { meetingUrl: "u", provider: "teams" },
      false,
      ["prepare:prepareLabel:4", "join:joinNow:6*"],
    ],
    [
      "provider, link, snooze",
      { meetingUrl: "u", provider: "teams" },
      true,
      ["snooze:snoozeLabel:3", "join:openLabel:3", "prepare:prepareLabel:4*"],
    ],
    [
      "provider, no link, snooze",
      { meetingUrl: null, provider: "zoom" },
      true,
      ["snooze:snoozeLabel:3", "join:recordOnly:4", "prepare:prepareLabel:4*"],
    ],
    [
      "no provider, no link, snooze",
      { meetingUrl: null, provider: null },
      true,
      ["snooze:snoozeLabel:1", "join:recordOnly:1"],
    ],
    ["no provider, link, no snooze", { meetingUrl: "u", provider: null }, false, ["join:openLabel:1"]],
  ])("%s", (_n, item, snooze, expected) => {
    expect(row(item, snooze)).toEqual(expected);
  });
});

describe("provider names", () => {
  it.each([
    ["teams", "Microsoft Teams"],
    ["meet", "Google Meet"],
    ["webex", null],
    ["constructor", null],
    [7, null],
  ])("%j → %s", (p, name) => {
    expect(providerName(p)).toBe(name);
  });
});

describe("device block names", () => {
  it.each([
    ["MacBook Pro Mikrofon (Built-in)", "MacBook Pro Mikrofon", "laptop"],
    ["Internes Mikrofon (eingebaut)", "Internes Mikrofon", "laptop"],
    ["AirPods Pro", "AirPods Pro", "earbuds"],
    ["Shure MV7", "Shure MV7", "generic"],
    [null, "Systemvorgabe", "generic"],
  ])("%s → %s, %s", (name, shown, art) => {
    expect(deviceDisplayName(name)).toBe(shown);
    expect(deviceArt(name)).toBe(art);
  });
});

describe("payload parameter", () => {
  it("round-trips non-ASCII text without fill characters, and unreadable input is no payload", () => {
    const p = { kind: "done", title: "Übergabe · Größe 👍", docId: 4711 };
    const enc = encodePayload(p);
    expect(enc).not.toMatch(/[+/=]/);
    expect(decodePayload(enc)).toEqual(p);
    for (const bad of ["", "%%%", "bm90IGpzb24", "_w"]) expect(decodePayload(bad)).toBeNull();
  });
});

describe("preparation", () => {
  it("groups seven points into three numbered sheets and keeps only real sources", () => {
    const sheets = sheetsOf({
      about: "  ",
      prep: ["1", "2", "3", "4", "", "5", "6", "7"],
      related: [{ filename: "a" }, {}],
    });
    expect(sheets.map((s) => s.title)).toEqual([
      "Was vorbereiten (1)",
      "Was vorbereiten (2)",
      "Was vorbereiten (3)",
      "Quellen",
    ]);
    expect(sheets.slice(0, 3).map((s) => (s.kind === "points" ? s.points.length : 0))).toEqual([3, 3, 1]);
    expect(sheetsOf({ about: "x", prep: ["a"] }).map((s) => s.title)).toEqual(["Worum es geht", "Was vorbereiten"]);
    expect(sheetsOf(null)).toEqual([]);
  });

  it.each([
    [26 * 3600, null, "in 1 Tag 2 Std"],
    [48 * 3600, null, "in 2 Tagen"],
    [72 * 3600 + 5 * 3600, null, "in 3 Tagen"],
    [30 * 60, null, "in 30 Min"],
    [5 * 3600, null, "in 5 Std"],
    [-10 * 60, null, "läuft"],
    [-61 * 60, null, "vorbei"],
    [-61 * 60, REF - 61 * 60 + 7200, "läuft"],
  ])("a start %i s from now (end %s) reads %s", (offset, end, text) => {
    expect(untilPill(REF + offset, end, REF)?.text).toBe(text);
  });
});
