import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import {
  avatarColour,
  changedEntries,
  initials,
  nameFromEmail,
  normalizeRecap,
  speakerRows,
} from "../../src/recap/recap";
import { encodePayload } from "../../src/meeting/payload";
import { fakeFetch, jsonRes, signIn } from "./helpers";

describe("recap avatars and names", () => {
  it.each([
    ["", "?"],
    ["anna", "AN"],
    ["Jana Maria Berg", "JB"],
    ["  tom  weiß ", "TW"],
  ])("initials of %j are %s", (name, text) => expect(initials(name)).toBe(text));

  it("the colour follows the hash h = (31h + code) mod 100000 over seven colours", () => {
    const hash = (s: string) => [...s].reduce((h, c) => (31 * h + c.charCodeAt(0)) % 100000, 0);
    const order = ["blue", "emerald", "amber", "slate", "violet", "rose", "teal"];
    for (const n of ["", "A", "Jana Berg", "Lea Krüger", "ein sehr langer Name mit vielen Zeichen"]) {
      expect(avatarColour(n)).toBe(order[hash(n) % 7]);
    }
    expect(avatarColour("A")).toBe(order[65 % 7]);
  });

  it("an added address becomes a capitalised name", () => {
    expect(nameFromEmail("max.mustermann@firma.de")).toBe("Max Mustermann");
    expect(nameFromEmail("a__b-c@x")).toBe("A B C");
  });

  it("transcript labels without a speaker become extra rows; naming one counts as a change", () => {
    const r = normalizeRecap(
      {
        sprecher: [{ label: "Sprecher 1", name: "Jana" }],
        beitraege: [
          { sprecher: "1" },
          { sprecher: "Jana" },
          { sprecher: "Sprecher 3" },
          { sprecher: "ich" },
          { sprecher: "?" },
          { sprecher: "Sprecher 3" },
        ],
      },
      0,
    );
    const rows = speakerRows(r, {});
    expect(rows.map((x) => [x.label, x.name, x.speaker !== null])).toEqual([
      ["Sprecher 1", "Jana", true],
      ["Sprecher 3", "", false],
    ]);
    expect(changedEntries(rows, {}, r)).toEqual({});
    expect(changedEntries(rows, { "Sprecher 3": " Tom " }, r)).toEqual({ "Sprecher 3": "Tom" });
  });
});

async function renderRecap(payload: unknown) {
  vi.resetModules();
  window.history.replaceState(null, "", "/recap?p=" + encodePayload(payload));
  const { RecapPage } = await import("../../src/recap/RecapPage");
  const { I18nProvider } = await import("../../src/i18n/I18nProvider");
  render(
    <I18nProvider>
      <RecapPage />
    </I18nProvider>,
  );
}

describe("RecapPage", () => {
  const payload = {
    docId: 9,
    titel: "<b>Weekly</b>",
    startTs: 1_800_000_000,
    kern: "<img src=x onerror=alert(1)>",
    teilnehmer: [
      { name: "Du", email: "me@x.de", istIch: true },
      { name: "Jana", email: "jana@x.de" },
    ],
    meineAufgaben: [
      { id: "123", text: "Angebot schicken" },
      { id: "m7", text: "Referenzen nennen" },
    ],
    fremdeAufgaben: [{ id: "f1", text: "Prüfen", person: "Jana" }],
    beitraege: [{ zeit: "00:01", sprecher: "Jana", text: "Hallo" }],
    userId: "me@x.de",
  };

  it("adopts tasks as to-dos, undoes a refused adoption, and shows server texts as plain text", async () => {
    signIn("me@x.de");
    const { requests } = fakeFetch((url) => {
      if (url.includes("/todos") && url.includes("m7") === false && url.endsWith("/todos"))
        return jsonRes(500, { detail: "nope" });
      if (url.includes("/recording/recap/termine"))
        return jsonRes(200, { aktuell: { eventId: "e1", titel: "Jour fixe" }, kandidaten: [], ohneTermin: false });
      return jsonRes(200, { ok: true });
    });
    await renderRecap(payload);
    expect(screen.getByTestId("recap-title").textContent).toBe("<b>Weekly</b>");
    expect(document.querySelector("img[src=x]")).toBeNull();
    await screen.findByText("Jour fixe");

    const own = screen.getAllByTestId("own-task");
    await act(async () => {
      fireEvent.click(within(own[0]).getByTestId("adopt"));
    });
    expect(within(own[0]).getByTestId("adopt").textContent).toContain("Übernommen");
    expect(requests.some((r) => r.url.endsWith("/todos/123/status?status=open") && r.method === "POST")).toBe(true);

    // Creating the second to-do fails: the mark is taken back.
    await act(async () => {
      fireEvent.click(within(own[1]).getByTestId("adopt"));
    });
    const created = requests.filter((r) => r.url.endsWith("/todos"));
    expect(created.map((r) => (r.body as { text: string }).text)).toEqual(["Referenzen nennen"]);
    expect(within(own[1]).getByTestId("adopt").textContent).toBe("Übernehmen");
    expect(screen.getByTestId("recap-footer").textContent).toBe("1 Aufgabe nicht übernommen — bitte erneut versuchen");
    expect(within(own[1]).getByTestId("adopt-failed")).toBeTruthy();
    expect(screen.getByTestId("own-counter").textContent).toBe("1/2 übernommen");

    await act(async () => {
      fireEvent.click(within(screen.getByTestId("other-task")).getByTestId("adopt"));
    });
    expect(requests.filter((r) => r.url.endsWith("/todos")).map((r) => (r.body as { text: string }).text)).toEqual([
      "Referenzen nennen",
      "Bei Jana nachfassen: Prüfen",
    ]);
  });

  it('"Alle übernehmen" adopts every open task on the server and names the ones that failed', async () => {
    signIn("me@x.de");
    let refuse = true;
    const { requests } = fakeFetch((url, init) => {
      const text = typeof init.body === "string" ? (JSON.parse(init.body) as { text?: string }).text : undefined;
      if (refuse && url.endsWith("/todos") && text === "Referenzen nennen") return jsonRes(500, { detail: "nope" });
      if (url.includes("/recording/recap/termine"))
        return jsonRes(200, { aktuell: null, kandidaten: [], ohneTermin: false });
      return jsonRes(200, { ok: true });
    });
    await renderRecap({
      ...payload,
      meineAufgaben: [
        ...payload.meineAufgaben,
        { id: "m8", text: "Termin festlegen" },
        { id: "m9", text: "Schon erledigt", uebernommen: true },
      ],
    });
    await act(async () => {
      fireEvent.click(screen.getByTestId("adopt-all"));
    });
    expect(requests.some((r) => r.url.endsWith("/todos/123/status?status=open"))).toBe(true);
    expect(
      requests
        .filter((r) => r.url.endsWith("/todos"))
        .map((r) => (r.body as { text: string }).text)
        .sort(),
    ).toEqual(["Referenzen nennen", "Termin festlegen"]);
    const rows = screen.getAllByTestId("own-task");
    expect(
      rows.map((r) => [
        r.getAttribute("data-id"),
        within(r).getByTestId("adopt").textContent,
        within(r).queryByTestId("adopt-failed") !== null,
      ]),
    ).toEqual([
      ["123", " Übernommen", false],
      ["m7", "Übernehmen", true],
      ["m8", " Übernommen", false],
      ["m9", " Übernommen", false],
    ]);
    expect(screen.getByTestId("recap-footer").textContent).toBe("1 Aufgabe nicht übernommen — bitte erneut versuchen");
    expect(screen.getByTestId("own-counter").textContent).toBe("3/4 übernommen");

    // A second try of the failed one succeeds: everything is adopted.
    refuse = false;
    await act(async () => {
      fireEvent.click(within(rows[1]).getByTestId("adopt"));
    });
    expect(within(rows[1]).queryByTestId("adopt-failed")).toBeNull();
    expect(screen.getByTestId("recap-footer").textContent).toBe("Alles übernommen");
  });

  it("without a payload shows the sample with its banner and calls no server when adopting", async () => {
    const { requests } = fakeFetch(() => jsonRes(200, {}));
    vi.resetModules();
    window.history.replaceState(null, "", "/recap");
    const { RecapPage } = await import("../../src/recap/RecapPage");
    render(<RecapPage />);
    expect(screen.getByTestId("sample-banner")).toBeTruthy();
    await act(async () => {
      fireEvent.click(within(screen.getAllByTestId("own-task")[0]).getByTestId("adopt"));
    });
    expect(requests).toEqual([]);
  });
});
