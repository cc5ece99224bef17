import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useRef, useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { MailPanel } from "../../src/mail/MailPanel";
import { RecipientInput } from "../../src/mail/RecipientInput";
import { useDraftAssist } from "../../src/mail/useDraftAssist";
import { addFiles, MAX_ATTACHMENT_BYTES, type ComposeAttachment } from "../../src/mail/attachments";
import { signatureImageSize } from "../../src/mail/signatureImage";
import { TOAST_EVENT } from "../../src/toast/toast";
import { fakeFetch, jsonRes, signIn } from "./helpers";

const now = Math.floor(Date.now() / 1000);
const inbox = [
  {
    id: "a",
    graph_id: null,
    doc_id: 7,
    subject: "Ohne Provider-Id",
    is_read: false,
    ts: now - 10,
    source_kind: "outlook",
  },
  { id: "b", graph_id: "g-b", subject: "Zweite", is_read: false, ts: now - 20, source_kind: "outlook" },
];

function serve() {
  const mails = inbox.map((m) => ({ ...m }));
  return fakeFetch((url, init) => {
    const u = new URL(url);
    const p = u.pathname;
    if (p === "/mails")
      return jsonRes(200, { mails: u.searchParams.get("folder") === "inbox" ? mails : [], total: 2, has_more: false });
    if (p === "/mails/folders") return jsonRes(200, { folders: [{ folder: "inbox", name: "Posteingang", unread: 2 }] });
    if (p.startsWith("/mails/thread")) return jsonRes(200, { messages: [] });
    if (p === "/mail/signature") return jsonRes(200, { html: "", on_new: true, on_reply: true });
    if (p === "/mail/read") {
      const b = JSON.parse(String(init.body));
      mails.forEach((m) => m.graph_id === b.graph_id && (m.is_read = b.read));
      return jsonRes(200, { ok: true });
    }
    return jsonRes(404, {});
  });
}

beforeEach(() => localStorage.setItem("marlix.locale", "de"));

describe("MailPanel", () => {
  it("arrow down selects the first entry; an unread entry without provider id opens without a read request", async () => {
    signIn();
    const { requests } = serve();
    render(
      <I18nProvider>
        <MailPanel open onClose={() => {}} />
      </I18nProvider>,
    );
    await waitFor(() => expect(screen.getAllByTestId("mail-row")).toHaveLength(2));
    fireEvent.keyDown(window, { key: "ArrowDown" });
    await waitFor(() => expect(screen.getByTestId("thread-subject").textContent).toBe("Ohne Provider-Id"));
    fireEvent.keyDown(window, { key: "ArrowDown" });
    await waitFor(() => expect(screen.getByTestId("thread-subject").textContent).toBe("Zweite"));
    await waitFor(() =>
      expect(requests.filter((r) => r.url.endsWith("/mail/read")).map((r) => r.body)).toEqual([
        { graph_id: "g-b", read: true },
      ]),
    );
    expect(screen.getAllByTestId("mail-row").map((r) => r.dataset.unread)).toEqual(["true", "false"]);
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("mail-thread")).toBeNull());
  });
});

/** A mailbox served page by page; `state.failing` makes every list request fail (not retried: 429). */
function serveMailbox(folders: Record<string, Record<string, unknown>[]>, unread: Record<string, number>) {
  const state = { failing: false, hold: null as null | { folder: string; release: () => void; wait: Promise<void> } };
  const served = fakeFetch(async (url, init) => {
    const u = new URL(url);
    const p = u.pathname;
    if (p === "/mails") {
      if (state.failing) return jsonRes(429, { detail: "busy" });
      const folder = u.searchParams.get("folder") ?? "inbox";
      const offset = Number(u.searchParams.get("offset"));
      const limit = Number(u.searchParams.get("limit"));
      if (offset > 0 && state.hold?.folder === folder) await state.hold.wait;
      const list = folders[folder] ?? [];
      return jsonRes(200, {
        mails: list.slice(offset, offset + limit),
        total: list.length,
        has_more: offset + limit < list.length,
      });
    }
    if (p === "/mails/folders")
      return jsonRes(200, {
        folders: Object.keys(folders).map((f) => ({ folder: f, name: f, unread: unread[f] ?? 0 })),
      });
    if (p.startsWith("/mails/thread")) return jsonRes(200, { messages: [] });
    if (p === "/mail/signature") return jsonRes(200, { html: "", on_new: true, on_reply: true });
    if (p === "/mail/read") return jsonRes(200, { ok: true });
    void init;
    return jsonRes(404, {});
  });
  const holdPages = (folder: string) => {
    let release = () => {};
    const wait = new Promise<void>((r) => (release = r));
    state.hold = { folder, release, wait };
    return () => release();
  };
  return { ...served, state, holdPages };
}

const entries = (prefix: string, n: number, o: Record<string, unknown> = {}) =>
  Array.from({ length: n }, (_, i) => ({
    id: `${prefix}${i}`,
    graph_id: `g-${prefix}${i}`,
    subject: `${prefix} ${i}`,
    is_read: true,
    ts: now - 60 * (i + 1),
    source_kind: "outlook",
    ...o,
  }));

const openPanel = () =>
  render(
    <I18nProvider>
      <MailPanel open onClose={() => {}} />
    </I18nProvider>,
  );
const rowIds = () => screen.queryAllByTestId("mail-row").map((r) => r.dataset.mailId);

describe("MailPanel when the server fails or answers late", () => {
  it("a failed refresh keeps every loaded page and says so; the next one that answers clears the word", async () => {
    signIn();
    const { state } = serveMailbox({ inbox: entries("i", 60), sent: [], archive: [] }, {});
    openPanel();
    await waitFor(() => expect(rowIds()).toHaveLength(50));
    fireEvent.scroll(screen.getByTestId("mail-list"));
    await waitFor(() => expect(rowIds()).toHaveLength(60));

    state.failing = true;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() =>
      expect(screen.getByTestId("mail-list-failed").textContent).toBe(
        "Aktualisieren fehlgeschlagen — du siehst den letzten Stand.",
      ),
    );
    expect(rowIds()).toHaveLength(60);
    expect(screen.queryByText("Posteingang leer 🎉")).toBeNull();

    state.failing = false;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(screen.queryByTestId("mail-list-failed")).toBeNull());
    expect(rowIds()).toHaveLength(60);
  });

  it("a list that never loaded says that it failed instead of showing an empty mailbox", async () => {
    signIn();
    const { state } = serveMailbox({ inbox: entries("i", 3) }, {});
    state.failing = true;
    openPanel();
    await waitFor(() =>
      expect(screen.getByTestId("mail-list-empty").textContent).toBe("Mails konnten nicht geladen werden."),
    );
  });

  it.each([
    ["sent", "Gesendet"],
    ["archive", "Archiv"],
  ])(
    "opening an unread mail in %s marks it read there and lowers that folder's count, not the inbox's",
    async (folder) => {
      signIn();
      const { requests } = serveMailbox(
        {
          inbox: entries("i", 2, { is_read: false }),
          sent: [],
          archive: [],
          [folder]: entries("x", 1, { is_read: false }),
        },
        { inbox: 2, [folder]: 1 },
      );
      openPanel();
      await waitFor(() => expect(screen.getByTestId("mail-folder-inbox").textContent).toContain("2"));
      fireEvent.click(screen.getByTestId(`mail-folder-${folder}`));
      await waitFor(() => expect(rowIds()).toEqual(["x0"]));
      fireEvent.click(screen.getByText("x 0"));
      await waitFor(() =>
        expect(requests.filter((r) => r.url.endsWith("/mail/read")).map((r) => r.body)).toEqual([
          { graph_id: "g-x0", read: true },
        ]),
      );
      expect(screen.getAllByTestId("mail-row").map((r) => r.dataset.unread)).toEqual(["false"]);
      expect(screen.getByTestId(`mail-folder-${folder}`).textContent).not.toMatch(/\d/);
      expect(screen.getByTestId("mail-folder-inbox").textContent).toContain("2");
    },
  );

  it("a late page of a custom folder is not appended to the folder selected since", async () => {
    signIn();
    const { holdPages } = serveMailbox(
      { inbox: [], sent: [], archive: [], "Projekte/A": entries("a", 60), "Projekte/B": entries("b", 2) },
      {},
    );
    const release = holdPages("Projekte/A");
    openPanel();
    await waitFor(() => screen.getByTestId("mail-folder-Projekte/A"));
    fireEvent.click(screen.getByTestId("mail-folder-Projekte/A"));
    await waitFor(() => expect(rowIds()).toHaveLength(50));
    fireEvent.scroll(screen.getByTestId("mail-list"));
    await waitFor(() => screen.getByText("Lade mehr …"));
    fireEvent.click(screen.getByTestId("mail-folder-Projekte/B"));
    await waitFor(() => expect(rowIds()).toEqual(["b0", "b1"]));
    await act(async () => release());
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(rowIds()).toEqual(["b0", "b1"]);
  });
});

function Recipients({ initial = "" }: { initial?: string }) {
  const [v, setV] = useState(initial);
  return (
    <>
      <RecipientInput label="An" value={v} onChange={setV} placeholder="email@…" />
      <output data-testid="value">{v}</output>
    </>
  );
}

describe("RecipientInput", () => {
  it("a typed address, a comma and a word give one chip and leave the word", () => {
    signIn();
    serve();
    render(<Recipients />);
    fireEvent.change(screen.getByLabelText("An"), { target: { value: "jana@kunde.de, tom" } });
    expect(screen.getByTestId("value").textContent).toBe("jana@kunde.de");
    expect((screen.getByLabelText("An") as HTMLInputElement).value).toBe(" tom");
  });

  it.each(["Enter", ",", ";"])("%s keeps a text without @ in the field and marks it invalid", (key) => {
    signIn();
    serve();
    render(<Recipients />);
    const input = screen.getByLabelText("An") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "tom" } });
    fireEvent.keyDown(input, { key });
    expect(input.value).toBe("tom");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByTestId("recipient-invalid").textContent).toBe("Keine gültige E-Mail-Adresse");
    expect(screen.getByTestId("value").textContent).toBe("");
    fireEvent.change(input, { target: { value: "tom@kunde.de" } });
    expect(input.getAttribute("aria-invalid")).toBeNull();
    fireEvent.keyDown(input, { key });
    expect(screen.getByTestId("value").textContent).toBe("tom@kunde.de");
    expect(input.value).toBe("");
  });

  it("a pasted list takes its addresses and keeps the rest, marked", () => {
    signIn();
    serve();
    render(<Recipients />);
    const input = screen.getByLabelText("An") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "tom; jana@kunde.de, max," } });
    expect(screen.getByTestId("value").textContent).toBe("jana@kunde.de");
    expect(input.value).toBe("tom, max");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    fireEvent.blur(input);
    expect(input.value).toBe("tom, max");
  });

  it("drops duplicates in any case and removes the last chip with Backspace", () => {
    signIn();
    serve();
    render(<Recipients initial="a@x.de" />);
    const input = screen.getByLabelText("An");
    fireEvent.change(input, { target: { value: "A@X.DE;" } });
    expect(screen.getByTestId("value").textContent).toBe("a@x.de");
    fireEvent.change(input, { target: { value: "" } });
    fireEvent.keyDown(input, { key: "Backspace" });
    expect(screen.getByTestId("value").textContent).toBe("");
  });
});

describe("attachments", () => {
  it("refuses a file over 45 MiB and reads one at the limit", async () => {
    const toasts: string[] = [];
    const onToast = (e: Event) => toasts.push((e as CustomEvent).detail.toast.text);
    window.addEventListener(TOAST_EVENT, onToast);
    let list: ComposeAttachment[] = [];
    const set = (fn: (l: ComposeAttachment[]) => ComposeAttachment[]) => {
      list = fn(list);
    };
    const file = (name: string, size: number) => {
      const f = new File(["abc"], name, { type: "text/plain" });
      Object.defineProperty(f, "size", { value: size });
      return f;
    };
    await act(async () => {
      addFiles([file("gross.bin", MAX_ATTACHMENT_BYTES + 1048576), file("genau.txt", MAX_ATTACHMENT_BYTES)], set);
    });
    await waitFor(() => expect(list.map((a) => [a.name, a.reading])).toEqual([["genau.txt", false]]));
    expect(list[0].data_base64).toBe(btoa("abc"));
    expect(toasts).toEqual(["gross.bin ist zu groß"]);
    window.removeEventListener(TOAST_EVENT, onToast);
  });
});

describe("signature images", () => {
  it.each([
    [4000, 3000, "image/jpeg", { width: 260, height: 195, redraw: true, redrawWidth: 520 }],
    [500, 100, "image/png", { width: 260, height: 52, redraw: false, redrawWidth: 520 }],
    [120, 60, "image/png", { width: 120, height: 60, redraw: false, redrawWidth: 240 }],
    [3000, 3000, "image/gif", { width: 260, height: 260, redraw: false, redrawWidth: 520 }],
  ])("%i × %i %s", (w, h, type, want) => {
    expect(signatureImageSize(w, h, type)).toEqual(want);
  });
});

function DraftField() {
  const [text, setText] = useState("stichpunkte");
  const field = useRef<HTMLTextAreaElement>(null);
  const assist = useDraftAssist({ mode: "new", messages: [], to: [], subject: "", text, setText, field });
  return (
    <>
      <textarea
        ref={field}
        aria-label="Text"
        value={text}
        disabled={assist.busy}
        onChange={(e) => setText(e.target.value)}
      />
      <button type="button" onClick={() => void assist.run("draft")}>
        Entwurf
      </button>
    </>
  );
}

describe("the assistant's draft", () => {
  it("lands in the field with the focus and the caret at its end", async () => {
    signIn();
    fakeFetch((url) =>
      new URL(url).pathname.startsWith("/mail/draft")
        ? jsonRes(200, { draft: "Hallo Jana,\n\nanbei das Angebot." })
        : jsonRes(404, {}),
    );
    render(<DraftField />);
    const field = screen.getByLabelText("Text") as HTMLTextAreaElement;
    field.setSelectionRange(0, 0);
    fireEvent.click(screen.getByText("Entwurf"));
    await waitFor(() => expect(field.value).toBe("Hallo Jana,\n\nanbei das Angebot."));
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect([field.selectionStart, field.selectionEnd]).toEqual([field.value.length, field.value.length]);
  });
});
