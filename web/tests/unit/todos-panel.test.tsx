import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { TodosPanel } from "../../src/todos/TodosPanel";
import { TodoRow } from "../../src/todos/TodoRow";
import { addDataChangedListener } from "../../src/inbox";
import { badgeOptions, buildTodoPrompt } from "../../src/todos";
import { TOAST_EVENT } from "../../src/toast/toast";
import { fakeFetch, jsonRes, signIn } from "./helpers";

const todos = [
  { id: 1, text: "Angebot prüfen", created_ts: 10, source_date: 100 },
  { id: 2, text: "Folien bauen", created_ts: 20, source_date: 50 },
];

function server(opts: { refuse?: boolean; slowCreate?: Promise<void> } = {}) {
  return fakeFetch(async (url, init) => {
    const u = new URL(url);
    if (u.pathname === "/todos" && init.method === "POST") {
      await opts.slowCreate;
      return jsonRes(200, { ok: true });
    }
    if (u.pathname === "/inbox") return jsonRes(200, { todos, events: {} });
    if (u.pathname === "/todos/completed") return jsonRes(200, { items: [{ id: 9, text: "Alt erledigt" }] });
    if (u.pathname === "/glossary/projects") return jsonRes(200, { projects: [], orgs: [] });
    if (u.pathname.endsWith("/status")) return jsonRes(opts.refuse ? 500 : 200, { ok: !opts.refuse });
    return jsonRes(404, { detail: "not_found" });
  });
}

const openList = () => within(screen.getByTestId("todos-open"));
const statusCalls = (requests: { url: string }[]) =>
  requests.filter((r) => r.url.includes("/status")).map((r) => new URL(r.url).pathname + new URL(r.url).search);

describe("TodosPanel", () => {
  it("ticking and unticking within 3 s keeps the to-do open and sends both changes", async () => {
    signIn();
    const { requests } = server();
    render(
      <I18nProvider>
        <TodosPanel open onClose={() => {}} />
      </I18nProvider>,
    );
    await waitFor(() => expect(openList().getAllByTestId("todo-row")).toHaveLength(2));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const tick = () => openList().getAllByTestId("todo-tick")[0];
    fireEvent.click(tick());
    expect(openList().getAllByTestId("todo-row")[0].dataset.done).toBe("true");
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    fireEvent.click(tick());
    await act(async () => void (await vi.advanceTimersByTimeAsync(3500)));
    expect(statusCalls(requests)).toEqual(["/todos/1/status?status=resolved", "/todos/1/status?status=open"]);
    expect(
      openList()
        .getAllByTestId("todo-row")
        .map((r) => r.dataset.todoId),
    ).toEqual(["1", "2"]);
    expect(openList().getAllByTestId("todo-row")[0].dataset.done).toBe("false");
  });

  it("a ticked to-do moves to the done list after 3 s", async () => {
    signIn();
    server();
    const changed = vi.fn();
    const off = addDataChangedListener(changed);
    render(
      <I18nProvider>
        <TodosPanel open onClose={() => {}} />
      </I18nProvider>,
    );
    await waitFor(() => expect(openList().getAllByTestId("todo-row")).toHaveLength(2));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(openList().getAllByTestId("todo-tick")[0]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(changed).toHaveBeenCalled();
    await act(async () => void (await vi.advanceTimersByTimeAsync(2900)));
    expect(openList().getAllByTestId("todo-row")).toHaveLength(2);
    await act(async () => void (await vi.advanceTimersByTimeAsync(200)));
    expect(
      openList()
        .getAllByTestId("todo-row")
        .map((r) => r.dataset.todoId),
    ).toEqual(["2"]);
    expect(screen.getByTestId("todos-done-toggle").textContent).toContain("Erledigt · 2");
    off();
  });

  it("a refused status change flips the row back", async () => {
    signIn();
    server({ refuse: true });
    render(
      <I18nProvider>
        <TodoRow todo={{ id: 5, text: "x" }} />
      </I18nProvider>,
    );
    fireEvent.click(screen.getByTestId("todo-tick"));
    expect(screen.getByTestId("todo-row").dataset.done).toBe("true");
    await waitFor(() => expect(screen.getByTestId("todo-row").dataset.done).toBe("false"));
  });

  it("reopening a completed to-do that the server refuses puts it back into the done list and says so", async () => {
    signIn();
    server({ refuse: true });
    const toasts: string[] = [];
    const onToast = (e: Event) => toasts.push((e as CustomEvent).detail.toast.text);
    window.addEventListener(TOAST_EVENT, onToast);
    render(
      <I18nProvider>
        <TodosPanel open onClose={() => {}} />
      </I18nProvider>,
    );
    fireEvent.click(await screen.findByTestId("todos-done-toggle"));
    const done = () => within(screen.getByTestId("todos-done"));
    fireEvent.click(done().getByTestId("todo-tick"));
    await waitFor(() => expect(toasts).toEqual(["Aufgabe konnte nicht wieder geöffnet werden"]));
    expect(
      done()
        .getAllByTestId("todo-row")
        .map((r) => r.dataset.todoId),
    ).toEqual(["9"]);
    expect(screen.getByTestId("todos-done-toggle").textContent).toContain("Erledigt · 1");
    window.removeEventListener(TOAST_EVENT, onToast);
  });

  it("Enter pressed twice in the quick entry creates the to-do once", async () => {
    signIn();
    let answer: () => void = () => {};
    const slowCreate = new Promise<void>((r) => (answer = r));
    const { requests } = server({ slowCreate });
    render(
      <I18nProvider>
        <TodosPanel open onClose={() => {}} />
      </I18nProvider>,
    );
    const entry = screen.getByTestId("todo-new");
    fireEvent.change(entry, { target: { value: "Rechnung schicken" } });
    fireEvent.keyDown(entry, { key: "Enter" });
    fireEvent.keyDown(entry, { key: "Enter" });
    await act(async () => answer());
    await waitFor(() => expect((entry as HTMLInputElement).value).toBe(""));
    expect(
      requests.filter((r) => r.method === "POST" && new URL(r.url).pathname === "/todos").map((r) => r.body),
    ).toEqual([{ text: "Rechnung schicken", deadline_iso: null, badge: null, notify: false }]);
  });

  it("a to-do without id is ticked visually, sends nothing and offers no project or hand-over", async () => {
    signIn();
    const { requests } = server();
    render(
      <I18nProvider>
        <TodoRow todo={{ text: "ohne id", source_kind: "slack" }} />
      </I18nProvider>,
    );
    fireEvent.click(screen.getByTestId("todo-tick"));
    expect(screen.getByTestId("todo-row").dataset.done).toBe("true");
    fireEvent.click(screen.getByTestId("todo-expand"));
    expect(screen.queryByTestId("todo-badge")).toBeNull();
    expect(screen.queryByTestId("todo-reassign-open")).toBeNull();
    expect(screen.getByTestId("todo-source").textContent).toContain("Slack· Abgeleitet");
    expect(statusCalls(requests)).toEqual([]);
  });

  it("expanding one row collapses the one expanded before", () => {
    signIn();
    server();
    render(
      <I18nProvider>
        <TodoRow todo={{ id: 1, text: "a" }} />
        <TodoRow todo={{ id: 2, text: "b" }} />
      </I18nProvider>,
    );
    const [a, b] = screen.getAllByTestId("todo-expand");
    fireEvent.click(a);
    expect(screen.getAllByTestId("todo-expanded")).toHaveLength(1);
    fireEvent.click(b);
    expect(screen.getAllByTestId("todo-expanded")).toHaveLength(1);
    expect(screen.getAllByTestId("todo-row")[1].querySelector('[data-testid="todo-expanded"]')).not.toBeNull();
  });
});

describe("buildTodoPrompt", () => {
  const closing =
    "\n\nHilf mir, das konkret anzugehen: nenne die nächsten Schritte und entwirf direkt, was nötig ist (z.B. Mail-Entwurf, Termin oder kurze Notiz). Frag nur nach, wenn etwas Wesentliches fehlt.";
  it.each([
    [{ subject: "A" }, "Aufgabe: A"],
    [{ subject: "A", context: "  ", sourceKind: "manual", sourceLabel: "Manuell" }, "Aufgabe: A"],
    [
      { subject: "A", context: "K", sourceKind: "slack", sourceLabel: "Slack", origin: "dm-x · Tom" },
      "Aufgabe: A\nKontext: K\nQuelle: Slack · von dm-x · Tom",
    ],
    [
      { subject: "A", sourceKind: "recording", sourceLabel: "Aus Aufnahme", docId: 42 },
      "Aufgabe: A\nQuelle: Aus Aufnahme\nVollständiger Kontext: lies ZUERST das vollständige Transkript mit fetch_attachment(42), bevor du handelst.",
    ],
    [
      { subject: "A", sourceKind: "Teams_Channel", docId: 7 },
      "Aufgabe: A\nVollständiger Kontext: lies ZUERST den GANZEN Chat-Verlauf dazu (list_teams_messages bzw. list_slack_messages, oder fetch_attachment(7)), bevor du handelst.",
    ],
    [
      { subject: "A", sourceKind: "outlook_attachments", docId: 3 },
      "Aufgabe: A\nVollständiger Kontext: lies ZUERST die GESAMTE Mail mit fetch_attachment(3), bevor du handelst.",
    ],
    [
      { subject: "A", sourceKind: "gdrive", docId: 3 },
      "Aufgabe: A\nVollständiger Kontext: lies ZUERST das Quell-Dokument vollständig mit fetch_attachment(3), bevor du handelst.",
    ],
    [
      { subject: "A", origin: "Jana", permalink: "https://x/1" },
      "Aufgabe: A\nvon Jana\nQuelle (Volltext): https://x/1",
    ],
  ])("%#", (input, head) => {
    expect(buildTodoPrompt(input)).toBe(head + closing);
  });
});

describe("project choices", () => {
  it("lists none, the unknown badge, lone organisations reversed, parents with their projects, free projects, new", () => {
    const opts = badgeOptions(
      {
        projects: [
          { name: "P1", parent: "Acme" },
          { name: "Frei", parent: null },
          { name: "P2", parent: "Acme" },
        ],
        orgs: [{ name: "Acme" }, { name: "Solo" }, { name: "Wir", is_self: true }],
      },
      "Altlast",
    );
    expect(opts.map((o) => o.label)).toEqual([
      "— kein —",
      "Altlast",
      "Wir (eigene)",
      "Solo",
      "Acme",
      "\u00a0\u00a0↳ P1",
      "\u00a0\u00a0↳ P2",
      "Frei",
      "➕ Neu…",
    ]);
  });
});

describe("a to-do without a text", () => {
  it("is an empty row, and the search still works", async () => {
    signIn();
    fakeFetch((url) => {
      const p = new URL(url).pathname;
      if (p === "/inbox")
        return jsonRes(200, {
          todos: [
            { id: 1, text: "Angebot prüfen" },
            { id: 3, text: null },
          ],
          events: {},
        });
      if (p === "/todos/completed") return jsonRes(200, { items: [{ id: 9, text: null }] });
      if (p === "/glossary/projects") return jsonRes(200, { projects: [], orgs: [] });
      return jsonRes(404, {});
    });
    render(
      <I18nProvider>
        <TodosPanel open onClose={() => {}} />
      </I18nProvider>,
    );
    await waitFor(() => expect(openList().getAllByTestId("todo-row")).toHaveLength(2));
    fireEvent.change(screen.getByTestId("todos-search"), { target: { value: "angebot" } });
    await waitFor(() =>
      expect(
        openList()
          .getAllByTestId("todo-row")
          .map((r) => r.dataset.todoId),
      ).toEqual(["1"]),
    );
  });
});
