import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { fakeFetch, jsonRes, signIn } from "./helpers";
import { confirmCodeInput, disableCodeInput } from "../../src/account/SecurityPanel";

async function mountApps(onCountChange = vi.fn()) {
  vi.resetModules();
  const { AccountsPanel } = await import("../../src/account/AccountsPanel");
  render(<AccountsPanel open onClose={() => {}} onCountChange={onCountChange} />);
  return onCountChange;
}

describe("AccountsPanel", () => {
  it("an older read that answers late does not overwrite the newer list", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    signIn();
    const answers: ((r: Response) => void)[] = [];
    fakeFetch((url) => {
      if (url.endsWith("/accounts")) return new Promise<Response>((resolve) => answers.push(resolve));
      return jsonRes(404, {});
    });
    const onCount = await mountApps();
    await waitFor(() => expect(answers).toHaveLength(1));
    // The refresh of the open panel asks again before the first read has answered.
    await act(async () => void (await vi.advanceTimersByTimeAsync(6000)));
    await waitFor(() => expect(answers).toHaveLength(2));
    const row = { id: "n1", kind: "notion", label: "Team (Notion)", identifier: "team@x.de", status: "active" };
    await act(async () => answers[1](jsonRes(200, { accounts: [row] })));
    await waitFor(() => expect(onCount).toHaveBeenLastCalledWith(1));
    await act(async () => answers[0](jsonRes(200, { accounts: [] })));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(onCount).toHaveBeenLastCalledWith(1);
    expect(onCount).not.toHaveBeenCalledWith(0);
  });

  it("connects through a blank context without an opener, polls until completed and announces the change", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    signIn();
    let accounts: unknown[] = [];
    let polls = 0;
    const { requests } = fakeFetch((url, init) => {
      if (url.endsWith("/accounts")) return jsonRes(200, { accounts });
      if (url.endsWith("/connect/notion/start") && init.method === "POST")
        return jsonRes(200, { auth_url: "https://notion.example/oauth", state_token: "st 1" });
      if (url.includes("/connect/oauth/poll/")) {
        polls += 1;
        if (polls < 3) return polls === 1 ? jsonRes(500, {}) : jsonRes(200, { status: "pending" });
        accounts = [{ id: "n1", kind: "notion", label: "Team (Notion)", identifier: "team@x.de", status: "active" }];
        return jsonRes(200, { status: "completed" });
      }
      return jsonRes(404, {});
    });
    const ctx = { opener: window as Window | null, closed: false, location: { href: "" }, close: vi.fn() };
    const open = vi.spyOn(window, "open").mockReturnValue(ctx as unknown as Window);
    const changed = vi.fn();
    window.addEventListener("marlix:accounts-changed", changed);
    const onCount = await mountApps();
    await waitFor(() => expect(onCount).toHaveBeenCalledWith(0));

    fireEvent.click(screen.getByTestId("connector-notion").querySelector("button")!);
    fireEvent.click(screen.getByTestId("connect-notion"));
    expect(open).toHaveBeenCalledWith("", "_blank");
    expect(ctx.opener).toBeNull();
    await waitFor(() => expect(ctx.location.href).toBe("https://notion.example/oauth"));
    expect(screen.getByTestId("connect-notion").textContent).toBe("Verbinde…");

    await act(() => vi.advanceTimersByTimeAsync(3 * 1500 + 100));
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    expect(requests.filter((r) => r.url.includes("/connect/oauth/poll/")).map((r) => r.url.split("/poll/")[1])).toEqual(
      ["st%201", "st%201", "st%201"],
    );
    expect(onCount).toHaveBeenLastCalledWith(1);
    expect(screen.getByTestId("connector-notion-count").textContent).toBe("1 verbunden");
    expect(screen.getByTestId("account-n1").textContent).toContain("Team");
    expect(screen.getByTestId("connect-notion").textContent).toBe("Weiteren Account hinzufügen");
  });

  it("shows a failed flow's message, a start error after closing the blank context, and keeps Personio unavailable", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    signIn();
    fakeFetch((url) => {
      if (url.endsWith("/accounts")) return jsonRes(200, { accounts: [] });
      if (url.endsWith("/connect/m365/start"))
        return jsonRes(200, { auth_url: "https://login.example", state_token: "t" });
      if (url.endsWith("/connect/gdrive/start")) return jsonRes(403, { detail: "Connector gesperrt" });
      if (url.includes("/poll/")) return jsonRes(200, { status: "failed", error_message: "Zugriff verweigert" });
      return jsonRes(404, {});
    });
    const ctx = { opener: null, closed: false, location: { href: "" }, close: vi.fn() };
    vi.spyOn(window, "open").mockReturnValue(ctx as unknown as Window);
    await mountApps();
    for (const kind of ["m365", "gdrive", "personio"])
      fireEvent.click(screen.getByTestId(`connector-${kind}`).querySelector("button")!);
    expect(screen.getByTestId("connect-personio").textContent).toBe("Bald verfügbar");
    expect((screen.getByTestId("connect-personio") as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByTestId("connect-m365"));
    await act(() => vi.advanceTimersByTimeAsync(1600));
    await waitFor(() => expect(screen.getByTestId("apps-error").textContent).toBe("Zugriff verweigert"));

    fireEvent.click(screen.getByTestId("connect-gdrive"));
    await waitFor(() =>
      expect(screen.getByTestId("apps-error").textContent).toBe(`HTTP 403: {"detail":"Connector gesperrt"}`),
    );
    expect(ctx.close).toHaveBeenCalledTimes(1);
  });
});

describe("two-factor code fields", () => {
  it.each([
    [confirmCodeInput, "12a3 4567", "123456"],
    [confirmCodeInput, "12345", "12345"],
    [disableCodeInput, " abcd - efgh ", "abcd-efgh"],
    [disableCodeInput, "1234567890", "123456789"],
  ])("%o keeps %j as %j", (fn, typed, kept) => {
    expect(fn(typed)).toBe(kept);
  });
});

describe("InvitesPanel", () => {
  async function mountInvites() {
    vi.resetModules();
    const { InvitesPanel } = await import("../../src/account/InvitesPanel");
    render(<InvitesPanel open onClose={() => {}} />);
  }
  const heading = () => screen.getByTestId("invites-heading").textContent;
  const sub = () => screen.queryByTestId("invites-sub")?.textContent ?? null;

  it.each([
    ["anna", { codes: [], unused: 0, unlimited: true }, "Deine Einladungen", "Unbegrenzt"],
    [
      "anna@acme.de",
      { codes: [], unused: 0, unlimited: true },
      "Deine Einladungen",
      "Alle mit einer @acme.de-Adresse können direkt beitreten.",
    ],
    [
      "anna@acme.de",
      { codes: [], unused: 2, unlimited: false },
      "Du hast 2 Einladungen",
      "Teile einen Code mit jemandem, mit dem du arbeitest.",
    ],
    [
      "anna@acme.de",
      { codes: [], unused: 0, unlimited: false },
      "Keine Einladungen übrig",
      "Alle Plätze vergeben — gut gewählt.",
    ],
  ])("user %s with %j: %s / %s", async (user, answer, h, s) => {
    signIn(user);
    fakeFetch(() => jsonRes(200, answer));
    await mountInvites();
    // The heading of an unlimited user reads the same while the answer is loading: wait for
    // the pair, not the heading alone.
    await waitFor(() => expect([heading(), sub()]).toEqual([h, s]));
  });

  it("an expired session shows the re-login notice, whose button clears the sign-in", async () => {
    signIn();
    fakeFetch(() => jsonRes(401, { detail: "unauthorized" }));
    const assign = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, assign } as Location);
    await mountInvites();
    await waitFor(() => expect(screen.getByTestId("invites-relogin")).toBeTruthy());
    expect(sub()).toBeNull();
    fireEvent.click(screen.getByText("Neu einloggen"));
    expect(localStorage.getItem("orvix-session-token")).toBeNull();
    expect(localStorage.getItem("orvix-user-id")).toBeNull();
    expect(assign).toHaveBeenCalledWith("/");
  });

  it("creates a code once however often it is pressed, then shows the new list", async () => {
    signIn("anna@acme.de");
    let codes = [{ code: "MLX-A", status: "unused", mode: "own", consumed_by: null }];
    const { requests } = fakeFetch((url, init) => {
      if (init.method === "POST") {
        codes = [...codes, { code: "MLX-B", status: "unused", mode: "own", consumed_by: null }];
        return jsonRes(200, { code: "MLX-B" });
      }
      return jsonRes(200, { codes, unused: codes.length, unlimited: true });
    });
    const toasts: string[] = [];
    window.addEventListener("marlix:toast", (e) => toasts.push((e as CustomEvent).detail.toast.text));
    await mountInvites();
    await waitFor(() => expect(screen.getByTestId("invites-create")).toBeTruthy());
    fireEvent.click(screen.getByTestId("invites-create"));
    fireEvent.click(screen.getByTestId("invites-create"));
    await waitFor(() => expect(screen.getByTestId("invite-MLX-B")).toBeTruthy());
    expect(requests.filter((r) => r.method === "POST")).toHaveLength(1);
    expect(toasts).toEqual(["Neuer Code erstellt"]);
  });
});
