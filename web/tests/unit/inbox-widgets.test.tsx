import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { WidgetColumn } from "../../src/inbox/WidgetColumn";
import {
  addDataChangedListener,
  hasMailAccount,
  isFileDrag,
  isRunning,
  isToday,
  newestCreated,
  notifyDataChanged,
  sortTodos,
  type CalendarEvent,
  type TodoItem,
} from "../../src/inbox";
import { fakeFetch, jsonRes, signIn } from "./helpers";

const pad = (n: number) => String(n).padStart(2, "0");
const todayKey = () => {
  const d = new Date();
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

describe("inbox rules", () => {
  it("isToday reads seconds, milliseconds and the date text", () => {
    const now = new Date(2026, 11, 16, 12);
    const sec = new Date(2026, 11, 16, 8).getTime() / 1000;
    expect(isToday({ id: "a", title: "", ts: sec }, now)).toBe(true);
    expect(isToday({ id: "b", title: "", ts: sec * 1000 }, now)).toBe(true);
    expect(isToday({ id: "c", title: "", ts: sec - 86400 }, now)).toBe(false);
    expect(isToday({ id: "d", title: "", ts: null, date: "2026-12-16T00:00:00" }, now)).toBe(true);
    expect(isToday({ id: "e", title: "", date: "2026-12-17" }, now)).toBe(false);
  });

  it("an event of 0 minutes runs for one hour", () => {
    const ev: CalendarEvent = { id: "x", title: "", ts: 1000, duration_min: 0 };
    expect([isRunning(ev, 999), isRunning(ev, 1000), isRunning(ev, 4599), isRunning(ev, 4600)]).toEqual([
      false,
      true,
      true,
      false,
    ]);
    expect(isRunning({ ...ev, duration_min: 30 }, 2800)).toBe(false);
  });

  it("sorts to-dos newest first by source date, else creation, then by id", () => {
    const t = (id: number, o: Partial<TodoItem>): TodoItem => ({ id, text: String(id), ...o });
    const sorted = sortTodos([
      t(1, { created_ts: 5 }),
      t(2, { source_date: 9 }),
      t(3, {}),
      t(4, { created_ts: 5 }),
      t(5, { source_date: 1, created_ts: 100 }),
    ]);
    expect(sorted.map((x) => x.id)).toEqual([2, 4, 1, 5, 3]);
    expect(newestCreated(sorted, 2).map((x) => x.id)).toEqual([5, 4]);
  });

  it.each([
    [[{ kind: "m365", active: 1 }], true],
    [[{ kind: "m365", active: 0 }], false],
    [[{ kind: "gdrive", active: 1, needs_scope_upgrade: "drive" }], true],
    [[{ kind: "gdrive", active: 1, needs_scope_upgrade: "gmail.readonly mail" }], false],
    [[{ kind: "slack", active: 1 }], false],
  ])("mail account %#", (accounts, want) => {
    expect(hasMailAccount(accounts)).toBe(want);
  });

  it("selected text is no file drag", () => {
    expect(isFileDrag(["Files"])).toBe(true);
    expect(isFileDrag(["text/plain"])).toBe(false);
    expect(isFileDrag(["text/html", "text/plain"])).toBe(false);
    expect(isFileDrag(["application/x-moz-file"])).toBe(true);
  });

  it("the data-changed broadcast reaches every listener even when one throws", () => {
    const a = vi.fn(() => {
      throw new Error("boom");
    });
    const b = vi.fn();
    const offA = addDataChangedListener(a);
    const offB = addDataChangedListener(b);
    notifyDataChanged();
    offA();
    notifyDataChanged();
    offB();
    notifyDataChanged();
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 2]);
  });
});

describe("WidgetColumn", () => {
  beforeEach(() => localStorage.setItem("marlix.locale", "de"));
  function serve(todos: TodoItem[], accounts: unknown[] | (() => unknown[]) = [{ kind: "m365", active: 1 }]) {
    const now = Math.floor(Date.now() / 1000);
    // The running event began a minute ago, but never before today's midnight (it would be yesterday's).
    const midnight = Math.floor(new Date().setHours(0, 0, 0, 0) / 1000);
    const begun = Math.max(now - 60, midnight);
    return fakeFetch((url) => {
      const p = new URL(url).pathname;
      if (p === "/inbox")
        return jsonRes(200, {
          todos,
          events: {
            upcoming: [{ id: "e1", title: "Läuft", ts: begun, time: "09:00", duration_min: 30 }],
            overdue: [
              { id: "e2", title: "Ganztags", date: todayKey() },
              { id: "e3", title: "Morgen", ts: now + 2 * 86400, time: "10:00" },
            ],
          },
        });
      if (p === "/mails/unread-count") return jsonRes(200, { unread: 3 });
      if (p === "/accounts") return jsonRes(200, { accounts: typeof accounts === "function" ? accounts() : accounts });
      if (p === "/glossary/projects") return jsonRes(200, { projects: [], orgs: [] });
      return jsonRes(404, {});
    });
  }

  it("shows the three newest to-dos, the mail count and today's events; clicks report", async () => {
    signIn();
    serve([1, 2, 3, 4].map((id) => ({ id, text: "T" + id, created_ts: [40, 10, 30, 20][id - 1] })));
    const onOpenEvent = vi.fn();
    const onOpenToday = vi.fn();
    const onOpenTodos = vi.fn();
    render(
      <I18nProvider>
        <WidgetColumn onOpenEvent={onOpenEvent} onOpenToday={onOpenToday} onOpenTodos={onOpenTodos} />
      </I18nProvider>,
    );
    await waitFor(() => expect(screen.getAllByTestId("todo-row")).toHaveLength(3));
    expect(screen.getAllByTestId("todo-row").map((r) => r.dataset.todoId)).toEqual(["1", "3", "4"]);
    expect(screen.getByText("Alle 4 anzeigen")).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId("mail-unread-badge").textContent).toBe("3"));
    expect(screen.getByText("ganztägig · Ganztags")).toBeTruthy();
    expect(screen.queryByText("Morgen")).toBeNull();
    expect(screen.getByText("jetzt")).toBeTruthy();
    fireEvent.click(screen.getByText("Läuft"));
    expect(onOpenEvent).toHaveBeenCalledWith(expect.objectContaining({ id: "e1" }));
    expect(onOpenToday).not.toHaveBeenCalled();
    fireEvent.click(screen.getAllByTestId("todo-tick")[0]);
    expect(onOpenTodos).not.toHaveBeenCalled();
  });

  it("speaks English in the today card when the interface does", async () => {
    signIn();
    localStorage.setItem("marlix.locale", "en");
    serve([]);
    render(
      <I18nProvider>
        <WidgetColumn />
      </I18nProvider>,
    );
    await waitFor(() => expect(screen.getByText("all day · Ganztags")).toBeTruthy());
    expect(screen.queryByText(/ganztägig/)).toBeNull();
  });

  it("hides the to-dos card without to-dos", async () => {
    signIn();
    serve([]);
    render(
      <I18nProvider>
        <WidgetColumn />
      </I18nProvider>,
    );
    await waitFor(() => expect(screen.getByText("ganztägig · Ganztags")).toBeTruthy());
    expect(screen.queryByTestId("todos-card")).toBeNull();
  });

  // Before the first answer the card is hidden as well, so each case starts from the opposite
  // answer and then asks again: the card changes only when the answer was read and judged.
  it.each<[string, unknown[], boolean]>([
    ["an active Microsoft 365 account", [{ kind: "m365", active: 1 }], true],
    ["a Google account with mail access", [{ kind: "gdrive", active: 1, needs_scope_upgrade: "drive" }], true],
    [
      "a Google account still without mail access",
      [{ kind: "gdrive", active: 1, needs_scope_upgrade: "gmail.readonly mail" }],
      false,
    ],
    ["an inactive Microsoft 365 account", [{ kind: "m365", active: 0 }], false],
    ["only a Slack account", [{ kind: "slack", active: 1 }], false],
  ])("the mail card follows the accounts: %s", async (_name, accounts, shown) => {
    signIn();
    let answer: unknown[] = shown ? [{ kind: "slack", active: 1 }] : [{ kind: "m365", active: 1 }];
    const { requests } = serve([], () => answer);
    render(
      <I18nProvider>
        <WidgetColumn />
      </I18nProvider>,
    );
    if (shown) await waitFor(() => expect(requests.filter((r) => r.url.includes("/accounts"))).toHaveLength(1));
    else await waitFor(() => screen.getByTestId("mail-card"));
    answer = accounts;
    act(() => void window.dispatchEvent(new Event("marlix:accounts-changed")));
    await waitFor(() => expect(requests.filter((r) => r.url.includes("/accounts"))).toHaveLength(2));
    await waitFor(() => expect(screen.queryByTestId("mail-card") !== null).toBe(shown));
  });

  it("a collapsed column renders and loads nothing", () => {
    signIn();
    const { requests } = serve([]);
    const { container } = render(
      <I18nProvider>
        <WidgetColumn collapsed />
      </I18nProvider>,
    );
    expect(container.innerHTML).toBe("");
    expect(requests.filter((r) => !r.url.includes("/user/facts"))).toHaveLength(0);
  });
});
