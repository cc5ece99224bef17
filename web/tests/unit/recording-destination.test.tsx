import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MarlixBridge } from "../../src/shell/bridge";
import { fremderBesitzer, localRow } from "../../src/recording/recordingRows";
import { actionForLog } from "../../src/meeting/delivery";
import { fakeBridge, fakeFetch, jsonRes } from "./helpers";

afterEach(() => {
  cleanup();
  delete (window as { __MARLIX__?: MarlixBridge }).__MARLIX__;
});

describe("whose a left-over recording is", () => {
  const row = (destination: unknown) =>
    localRow({ sessionPath: "/s/1", title: "Vertraulich", startedAt: "2026-12-16T10:00:00Z", destination });

  it.each([
    ["the signed-in user's own", { apiUrl: "https://orvix.example.org/", userId: "anna@example.org" }, null],
    [
      "of another user",
      { apiUrl: "https://orvix.example.org", userId: "bert@example.org" },
      "Gehört zu bert@example.org (orvix.example.org) — wird gesendet, sobald dieses Konto angemeldet ist",
    ],
    [
      "of another workspace server",
      { apiUrl: "https://other.example.org:8443", userId: "anna@example.org" },
      "Gehört zu anna@example.org (other.example.org:8443) — wird gesendet, sobald dieses Konto angemeldet ist",
    ],
    ["of unknown destination", null, null],
    ["with a broken destination", { apiUrl: 7 }, null],
  ])("%s", (_name, destination, line) => {
    expect(fremderBesitzer(row(destination), "anna@example.org", "https://orvix.example.org")).toBe(line);
  });
});

describe("the prompt action in the log", () => {
  it("names neither the title nor the join link's parameters", () => {
    const shown = actionForLog({
      action: "join",
      title: "Übernahme Nordlicht",
      url: "https://zoom.us/j/123?pwd=geheim#frag",
      provider: "zoom",
      micDevice: "Headset? nein",
    });
    expect(JSON.parse(shown)).toEqual({
      action: "join",
      title: "<redigiert>",
      url: "https://zoom.us/j/123",
      provider: "zoom",
      micDevice: "Headset? nein",
    });
  });
});

describe("sign-out", () => {
  it("the native side drops the upload credentials when no user is signed in", async () => {
    vi.resetModules();
    localStorage.clear();
    fakeFetch(() => jsonRes(200, {}));
    const { bridge, calls } = fakeBridge();
    (window as { __MARLIX__?: MarlixBridge }).__MARLIX__ = bridge;
    const { HomePage } = await import("../../src/app/HomePage");
    const { I18nProvider } = await import("../../src/i18n/I18nProvider");
    render(
      <I18nProvider>
        <HomePage />
      </I18nProvider>,
    );
    await waitFor(() => expect(calls.map((c) => c.cmd)).toContain("rec_clear_upload_credentials"));
  });
});
