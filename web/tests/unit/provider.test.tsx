import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { fakeFetch, jsonRes, signIn } from "./helpers";

async function mount() {
  vi.resetModules();
  const { I18nProvider, useT, useSetLocale, useLang } = await import("../../src/i18n/I18nProvider");
  const { t } = await import("../../src/i18n/I18nDictionary");
  const { getUserFacts, setUserFacts } = await import("../../src/account/api");
  let setLocale: (l: "de" | "en") => void = () => {};
  function Probe() {
    const tr = useT();
    setLocale = useSetLocale();
    return (
      <span data-testid="probe" data-lang={useLang()}>
        {tr("common.save")}
      </span>
    );
  }
  render(
    <I18nProvider facts={{ get: getUserFacts, set: setUserFacts }}>
      <Probe />
    </I18nProvider>,
  );
  return { setLocale: (l: "de" | "en") => setLocale(l), t };
}

describe("I18nProvider", () => {
  it("uses the stored choice and never asks for the user's language fact", async () => {
    localStorage.setItem("marlix.locale", "en");
    signIn();
    const { requests } = fakeFetch(() => jsonRes(200, { facts: { language: "de" } }));
    await mount();
    expect(screen.getByTestId("probe").textContent).toBe("Save");
    expect(requests).toHaveLength(0);
  });

  it("takes the platform language without a stored choice", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("en-GB");
    fakeFetch(() => jsonRes(200, {}));
    await mount();
    expect(screen.getByTestId("probe").dataset.lang).toBe("en");
  });

  it("follows the user's language fact when nothing is stored", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("fr-FR");
    signIn();
    fakeFetch(() => jsonRes(200, { facts: { language: "en" } }));
    await mount();
    await waitFor(() => expect(screen.getByTestId("probe").textContent).toBe("Save"));
  });

  it("a language chosen while the user's facts are on their way is kept", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("fr-FR");
    signIn();
    let answer: (r: Response) => void = () => {};
    fakeFetch((url, init) =>
      url.endsWith("/user/facts") && (init.method ?? "GET") === "GET"
        ? new Promise<Response>((r) => (answer = r))
        : jsonRes(200, {}),
    );
    const { setLocale } = await mount();
    await act(async () => setLocale("en"));
    await act(async () => answer(jsonRes(200, { facts: { language: "de" } })));
    expect(screen.getByTestId("probe").dataset.lang).toBe("en");
    expect(localStorage.getItem("marlix.locale")).toBe("en");
  });

  it("setLocale stores the choice, sets the document language and the language outside components", async () => {
    signIn();
    const { requests } = fakeFetch(() => jsonRes(200, {}));
    const { setLocale, t } = await mount();
    await act(async () => setLocale("en"));
    expect(localStorage.getItem("marlix.locale")).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    expect(t("common.save")).toBe("Save");
    await waitFor(() => expect(requests.some((r) => r.method === "POST" && r.url.endsWith("/user/facts"))).toBe(true));
    expect(requests.find((r) => r.method === "POST")!.body).toEqual({ facts: { language: "en" } });
  });
});
