// What the user writes in the mail panel stays until it is sent: the chat's draft, replies that end
// after the conversation was left, and a conversation that receives a new message.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { MailComposer } from "../../src/mail/MailComposer";
import { ReplyBox } from "../../src/mail/ReplyBox";
import {
  NEW_DRAFT_KEY,
  readReplyDraft,
  replyDraftKey,
  writeReplyDraft,
  type MailItem,
  type ThreadMessage,
} from "../../src/mail";
import { TOAST_EVENT } from "../../src/toast/toast";
import { fakeFetch, jsonRes, signIn } from "./helpers";

let toasts: string[] = [];
const onToast = (e: Event) => toasts.push((e as CustomEvent).detail.toast.text);
beforeEach(() => {
  localStorage.setItem("marlix.locale", "de");
  toasts = [];
  window.addEventListener(TOAST_EVENT, onToast);
});
afterEach(() => window.removeEventListener(TOAST_EVENT, onToast));

/** A send endpoint that answers when the test says so. */
function deferredSend(status = 200) {
  let release: () => void = () => {};
  const gate = new Promise<void>((r) => (release = r));
  const { requests } = fakeFetch(async (url) => {
    const p = new URL(url).pathname;
    if (p === "/mail/send") {
      await gate;
      return status === 200 ? jsonRes(200, { ok: true }) : jsonRes(status, { detail: "Postfach nicht erreichbar" });
    }
    if (p.startsWith("/mails/thread")) return jsonRes(200, { messages: [] });
    return jsonRes(404, {});
  });
  return { requests, release };
}

describe("new mail", () => {
  it("sending the chat's draft leaves the user's own unsent mail stored", async () => {
    signIn();
    const own = { to: "eva@example.com", cc: "", bcc: "", subject: "Angebot", body: "Mein eigener Text" };
    localStorage.setItem(NEW_DRAFT_KEY, JSON.stringify(own));
    const { release } = deferredSend();
    release();
    let closed = false;
    render(
      <I18nProvider>
        <MailComposer
          draft={{ to: ["bob@example.com"], subject: "Vom Chat", body: "Entwurf des Chats" }}
          onClose={() => (closed = true)}
        />
      </I18nProvider>,
    );
    fireEvent.change(screen.getByTestId("compose-body"), { target: { value: "Entwurf des Chats, bearbeitet" } });
    expect(JSON.parse(localStorage.getItem(NEW_DRAFT_KEY) ?? "null")).toEqual(own);
    fireEvent.click(screen.getByTestId("compose-send"));
    await waitFor(() => expect(closed).toBe(true));
    expect(JSON.parse(localStorage.getItem(NEW_DRAFT_KEY) ?? "null")).toEqual(own);
  });

  it("the edited chat draft comes back for that draft, the user's own mail for a plain opening", () => {
    signIn();
    localStorage.setItem(NEW_DRAFT_KEY, JSON.stringify({ to: "", cc: "", bcc: "", subject: "", body: "Eigener Text" }));
    const draft = { to: ["bob@example.com"], subject: "Vom Chat", body: "Entwurf" };
    const first = render(
      <I18nProvider>
        <MailComposer draft={draft} onClose={() => {}} />
      </I18nProvider>,
    );
    fireEvent.change(screen.getByTestId("compose-body"), { target: { value: "Entwurf, bearbeitet" } });
    first.unmount();
    const again = render(
      <I18nProvider>
        <MailComposer draft={{ ...draft }} onClose={() => {}} />
      </I18nProvider>,
    );
    expect((screen.getByTestId("compose-body") as HTMLTextAreaElement).value).toBe("Entwurf, bearbeitet");
    again.unmount();
    render(
      <I18nProvider>
        <MailComposer onClose={() => {}} />
      </I18nProvider>,
    );
    expect((screen.getByTestId("compose-body") as HTMLTextAreaElement).value).toBe("Eigener Text");
  });
});

const item: MailItem = {
  id: "m2",
  graph_id: "g-2",
  conv_key: "conv-1",
  subject: "Termin",
  sender_email: "bob@example.com",
  source_kind: "outlook",
};
const thread: ThreadMessage[] = [
  {
    graph_id: "g-2",
    subject: "Termin",
    sender_email: "bob@example.com",
    direction: "inbound",
    body: "Passt Dienstag?",
  },
];

function replyBox() {
  return render(
    <I18nProvider>
      <ReplyBox item={item} thread={thread} request={null} showThread={() => {}} scrollTop={() => {}} />
    </I18nProvider>,
  );
}

describe("reply", () => {
  it.each([
    ["sent", 200, "Mail gesendet", ""],
    ["refused", 500, "Senden fehlgeschlagen", "Ja, Dienstag passt."],
  ])(
    "a reply %s after the conversation was left tells its outcome and settles the draft",
    async (_, status, toast, stored) => {
      signIn();
      const { release } = deferredSend(status);
      const box = replyBox();
      fireEvent.change(screen.getByTestId("reply-text"), { target: { value: "Ja, Dienstag passt." } });
      await waitFor(() => expect((screen.getByTestId("reply-send") as HTMLButtonElement).disabled).toBe(false));
      fireEvent.click(screen.getByTestId("reply-send"));
      box.unmount();
      // Back in the conversation while the reply is on its way: nothing to send a second time.
      replyBox();
      expect((screen.getByTestId("reply-send") as HTMLButtonElement).disabled).toBe(true);
      await act(async () => release());
      await waitFor(() => expect(toasts.some((t) => t.startsWith(toast))).toBe(true));
      expect(readReplyDraft(item)).toBe(stored);
      await waitFor(() => expect((screen.getByTestId("reply-text") as HTMLTextAreaElement).value).toBe(stored));
    },
  );

  it("a half-written reply stays when the other side writes again", () => {
    writeReplyDraft(item, "Ich melde mich");
    const newer: MailItem = { ...item, id: "m3", graph_id: "g-3" };
    expect(replyDraftKey(newer)).toBe(replyDraftKey(item));
    expect(readReplyDraft(newer)).toBe("Ich melde mich");
  });

  it("a reply draft stored under the newest message's key is found and moved to the conversation", () => {
    localStorage.setItem("marlix:maildraft:g-2", "Alter Entwurf");
    expect(readReplyDraft(item)).toBe("Alter Entwurf");
    writeReplyDraft(item, "Alter Entwurf, weiter");
    expect(localStorage.getItem("marlix:maildraft:g-2")).toBeNull();
    expect(readReplyDraft({ ...item, graph_id: "g-9" })).toBe("Alter Entwurf, weiter");
  });
});
