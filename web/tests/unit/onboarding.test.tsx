import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { fakeFetch, jsonRes, signIn } from "./helpers";

async function mountOnboarding(props: Record<string, unknown> = {}) {
  vi.resetModules();
  const { Onboarding } = await import("../../src/onboarding/Onboarding");
  const { I18nProvider } = await import("../../src/i18n/I18nProvider");
  const onSubmit = vi.fn();
  render(
    <I18nProvider>
      <Onboarding onSubmit={onSubmit} {...props} />
    </I18nProvider>,
  );
  return { onSubmit, phase: () => screen.getByTestId("onboarding").dataset.phase };
}

describe("Onboarding", () => {
  it("starts at the language without a stored choice, else at the intro", async () => {
    fakeFetch(() => jsonRes(200, {}));
    let o = await mountOnboarding();
    expect(o.phase()).toBe("language");
    cleanup();
    localStorage.setItem("marlix.locale", "de");
    o = await mountOnboarding();
    expect(o.phase()).toBe("intro");
  });

  it.each([
    ["1.1", "about"],
    ["1.0", "consent"],
    [null, "consent"],
  ])("a valid invite with accepted terms %s leads to %s", async (accepted, next) => {
    localStorage.setItem("marlix.locale", "de");
    if (accepted) localStorage.setItem("marlix-beta-terms-accepted-version", accepted);
    fakeFetch(() => jsonRes(200, { valid: true }));
    const o = await mountOnboarding();
    fireEvent.click(screen.getByTestId("get-started"));
    fireEvent.change(screen.getByTestId("invite-input"), { target: { value: " mlx-abc " } });
    fireEvent.click(screen.getByTestId("invite-submit"));
    await waitFor(() => expect(o.phase()).toBe(next));
    expect(localStorage.getItem("marlix-pending-invite-code")).toBe("MLX-ABC");
  });

  it.each([
    [
      () => jsonRes(200, { valid: false, reason: "used" }),
      "Dieser Einladungscode ist ungültig oder wurde bereits verwendet.",
    ],
    [() => jsonRes(503, {}), "Prüfung fehlgeschlagen. Bitte erneut versuchen."],
  ])("an invalid code and a failed check read differently (%#)", async (answer, text) => {
    localStorage.setItem("marlix.locale", "de");
    fakeFetch(answer);
    const o = await mountOnboarding({ startPhase: "invite" });
    fireEvent.change(screen.getByTestId("invite-input"), { target: { value: "MLX-X" } });
    fireEvent.click(screen.getByTestId("invite-submit"));
    await waitFor(() => expect(screen.getByTestId("invite-error").textContent).toBe(text));
    expect(o.phase()).toBe("invite");
  });

  it("a failing connect keeps the tile clickable and shows the error; a connect that never completes frees the tile after 120 s", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    localStorage.setItem("marlix.locale", "de");
    signIn();
    let connectAnswer: () => Response = () => jsonRes(500, "boom");
    const { requests } = fakeFetch((url) => {
      if (url.includes("/connect/")) return connectAnswer();
      if (url.endsWith("/accounts")) return jsonRes(200, { accounts: [] });
      return jsonRes(200, {});
    });
    const popup = { close: vi.fn(), location: { href: "" } };
    vi.spyOn(window, "open").mockImplementation(() => popup as unknown as Window);
    await mountOnboarding({ startPhase: "questions", startQuestion: 8, knownEmail: "anna@example.com" });
    const finish = () => screen.getByTestId("apps-finish") as HTMLButtonElement;
    expect(finish().disabled).toBe(true);
    expect(finish().textContent).toBe("Mindestens eine App verbinden");

    await act(async () => fireEvent.click(screen.getByTestId("tile-m365")));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(7000);
    });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("HTTP 500: boom"));
    expect(popup.close).toHaveBeenCalled();

    connectAnswer = () => jsonRes(200, { auth_url: "https://login.example/oauth" });
    await act(async () => fireEvent.click(screen.getByTestId("tile-m365")));
    await waitFor(() => expect(requests.filter((r) => r.url.includes("/connect/m365/start"))).toHaveLength(6));
    await waitFor(() => expect(popup.location.href).toBe("https://login.example/oauth"));
    // Pending: a click on another tile does nothing.
    await act(async () => fireEvent.click(screen.getByTestId("tile-notion")));
    expect(requests.filter((r) => r.url.includes("/connect/notion/start"))).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(120_000);
    });
    await act(async () => fireEvent.click(screen.getByTestId("tile-notion")));
    await waitFor(() => expect(requests.filter((r) => r.url.includes("/connect/notion/start"))).toHaveLength(1));
  });

  it("finishing the questions stores the user and sends only the non-blank answers as facts", async () => {
    localStorage.setItem("marlix.locale", "de");
    signIn();
    const { requests } = fakeFetch((url) => {
      if (url.endsWith("/accounts")) return jsonRes(200, { accounts: [{ kind: "gdrive" }] });
      return jsonRes(200, {});
    });
    const o = await mountOnboarding({ startPhase: "questions", startQuestion: 1, knownEmail: "anna@example.com" });
    const answer = async (text: string) => {
      fireEvent.change(screen.getByTestId("answer-input"), { target: { value: text } });
      await act(async () => fireEvent.click(screen.getByTestId("answer-submit")));
    };
    await answer("Anna");
    await answer("Acme");
    // Typing "Founder" and clicking its chip removes it again; two chips join with ", ".
    fireEvent.change(screen.getByTestId("answer-input"), { target: { value: "Founder" } });
    fireEvent.click(screen.getByText("Founder"));
    expect((screen.getByTestId("answer-input") as HTMLInputElement).value).toBe("");
    fireEvent.click(screen.getByText("Vertrieb"));
    fireEvent.click(screen.getByText("Beratung"));
    expect((screen.getByTestId("answer-input") as HTMLInputElement).value).toBe("Vertrieb, Beratung");
    await act(async () => fireEvent.click(screen.getByTestId("answer-submit")));
    await answer("Team Nord");
    await answer("Outlook");
    await answer("x");
    await answer("y");
    await waitFor(() => expect((screen.getByTestId("apps-finish") as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByTestId("apps-finish").textContent).toBe("Fertig · 1 verbunden");
    fireEvent.click(screen.getByTestId("apps-finish"));
    await waitFor(() => expect(o.phase()).toBe("waiting"), { timeout: 3000 });
    const facts = requests.find((r) => r.method === "POST" && r.url.endsWith("/user/facts"))!.body;
    expect(facts).toEqual({
      facts: {
        name: "Anna",
        company: "Acme",
        role: "Vertrieb, Beratung",
        collaborators: "Team Nord",
        tools: "Outlook",
        expectations: "x",
        "preference:tone": "y",
      },
    });
  });
});

describe("the waiting step", () => {
  it("a failed progress poll keeps the rows of the last answer and says the connection dropped", async () => {
    localStorage.setItem("marlix.locale", "de");
    signIn();
    const state = { failing: false };
    fakeFetch((url) => {
      const p = new URL(url).pathname;
      if (p === "/sync/status") {
        if (state.failing) return jsonRes(429, { detail: "busy" });
        return jsonRes(200, {
          active: [
            { account_id: "m365-1", kind: "m365", phase: "running", messages_added: 12, current_module: "Posteingang" },
          ],
          recent: [],
        });
      }
      if (p === "/ingest/status")
        return state.failing ? jsonRes(429, {}) : jsonRes(200, { running: false, ever_started: true });
      if (p.includes("/onboard/")) return jsonRes(200, { onboarding_state: "syncing" });
      return jsonRes(200, {});
    });
    await mountOnboarding({ startPhase: "waiting", knownEmail: "anna@example.com" });
    await waitFor(() => screen.getByText("12 gesammelt"));
    state.failing = true;
    await waitFor(() => screen.getByTestId("waiting-poll-failed"), { timeout: 6000 });
    expect(screen.getByText("12 gesammelt")).toBeTruthy();
    expect(screen.queryByText("Vorbereitung läuft…")).toBeNull();
    state.failing = false;
    await waitFor(() => expect(screen.queryByTestId("waiting-poll-failed")).toBeNull(), { timeout: 6000 });
    expect(screen.getByText("12 gesammelt")).toBeTruthy();
  });
});

describe("the e-mail question", () => {
  const controlPlane = (url: string) => {
    if (url.endsWith("/auth/send-code")) return jsonRes(200, { sent: true });
    if (url.endsWith("/auth/verify-code"))
      return jsonRes(200, { token: "tok", resolve: { server_base_url: "http://k.test", workspace_id: "ws" } });
    return jsonRes(200, {});
  };

  async function throughCode(answer: (url: string) => Response) {
    localStorage.setItem("marlix.locale", "de");
    localStorage.setItem("marlix-pending-invite-code", "MLX-DEMO2026");
    const f = fakeFetch(answer);
    await mountOnboarding({ startPhase: "questions" });
    fireEvent.change(screen.getByTestId("answer-input"), { target: { value: "Neu@Example.com" } });
    await act(async () => fireEvent.click(screen.getByTestId("answer-submit")));
    await waitFor(() => screen.getByTestId("code-input"));
    fireEvent.change(screen.getByTestId("code-input"), { target: { value: "123456" } });
    await act(async () => fireEvent.click(screen.getByTestId("answer-submit")));
    return f;
  }

  it("after the code is accepted the name question takes an answer by its arrow and by Enter", async () => {
    await throughCode(controlPlane);
    await waitFor(() => expect(screen.getByTestId("questions").dataset.question).toBe("name"));
    const arrow = screen.getByTestId("answer-submit") as HTMLButtonElement;
    fireEvent.change(screen.getByTestId("answer-input"), { target: { value: "Nina" } });
    expect(arrow.disabled).toBe(false);
    await act(async () => fireEvent.submit(screen.getByTestId("answer-input").closest("form")!));
    expect(screen.getByTestId("questions").dataset.question).toBe("company");
    fireEvent.change(screen.getByTestId("answer-input"), { target: { value: "Acme" } });
    await act(async () => fireEvent.click(screen.getByTestId("answer-submit")));
    expect(screen.getByTestId("questions").dataset.question).toBe("role");
    expect(localStorage.getItem("orvix-user-id")).toBe("neu@example.com");
    expect(localStorage.getItem("marlix-pending-invite-code")).toBeNull();
  });

  it("a sign-in finished by the second factor removes the pending invite code as well", async () => {
    const assign = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, assign } as Location);
    const f = await throughCode((url) => {
      if (url.endsWith("/auth/verify-code")) return jsonRes(200, { totp_required: true, pre_auth_token: "pre-1" });
      if (url.endsWith("/auth/verify-totp"))
        return jsonRes(200, { token: "tok", resolve: { server_base_url: "http://k.test", workspace_id: "ws" } });
      return controlPlane(url);
    });
    await waitFor(() => expect(screen.getByTestId("question-title").textContent).not.toBe(""));
    fireEvent.change(screen.getByTestId("code-input"), { target: { value: "654321" } });
    await act(async () => fireEvent.click(screen.getByTestId("answer-submit")));
    await waitFor(() => expect(assign).toHaveBeenCalledWith("/"));
    expect(localStorage.getItem("marlix-pending-invite-code")).toBeNull();
    expect(localStorage.getItem("orvix-user-id")).toBe("neu@example.com");
    const sent = f.requests
      .filter((r) => r.url.includes("/auth/"))
      .map((r) => [r.url.split("/auth/")[1], (r.body as { invite_code?: string }).invite_code]);
    expect(sent).toEqual([
      ["send-code", "MLX-DEMO2026"],
      ["verify-code", "MLX-DEMO2026"],
      ["verify-totp", undefined],
    ]);
  });
});

describe("HomePage", () => {
  it.each([
    ["pending_sync", "questions"],
    ["syncing", "waiting"],
    ["done", "workspace"],
  ])("with the state %s nothing of the workspace mounts before the check; then it shows %s", async (state, shown) => {
    localStorage.setItem("marlix.locale", "de");
    signIn();
    let answer: (r: Response) => void = () => {};
    const { requests } = fakeFetch((url) =>
      url.includes("/onboard/") ? new Promise<Response>((r) => (answer = r)) : jsonRes(200, {}),
    );
    vi.resetModules();
    const { HomePage } = await import("../../src/app/HomePage");
    const { I18nProvider } = await import("../../src/i18n/I18nProvider");
    let workspaceSeen = false;
    let answered = false;
    const seen = new MutationObserver((records) => {
      const added = records.flatMap((r) => [...r.addedNodes]).filter((n): n is Element => n instanceof Element);
      const isWorkspace = (n: Element) =>
        n.matches('[data-testid="workspace"]') || n.querySelector('[data-testid="workspace"]') !== null;
      if (added.some(isWorkspace) && (shown !== "workspace" || !answered)) workspaceSeen = true;
    });
    seen.observe(document.body, { childList: true, subtree: true });
    render(
      <I18nProvider>
        <HomePage />
      </I18nProvider>,
    );
    await waitFor(() => expect(requests.some((r) => r.url.includes("/onboard/"))).toBe(true));
    expect(screen.queryByTestId("workspace")).toBeNull();
    expect(screen.getByTestId("home-blank")).toBeTruthy();
    answered = true;
    await act(async () => answer(jsonRes(200, { onboarding_state: state })));
    if (shown === "workspace") await waitFor(() => screen.getByTestId("workspace"));
    else if (shown === "questions")
      await waitFor(() => expect(screen.getByTestId("questions").dataset.question).toBe("name"));
    else await waitFor(() => screen.getByTestId("waiting"));
    seen.disconnect();
    expect(workspaceSeen).toBe(false);
  });
});
