// Undoing an archive right away: the server sees the archive first and the restore after it.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { MailPanel } from "../../src/mail/MailPanel";
import { TOAST_EVENT, type Toast } from "../../src/toast/toast";
import { fakeFetch, jsonRes, signIn } from "./helpers";

const now = Math.floor(Date.now() / 1000);

function serve(archiveStatus: number) {
  let release: () => void = () => {};
  const gate = new Promise<void>((r) => (release = r));
  const log: string[] = [];
  fakeFetch(async (url, init) => {
    const p = new URL(url).pathname;
    if (p === "/mails")
      return jsonRes(200, {
        mails: [{ id: "b", graph_id: "g-b", subject: "Zweite", is_read: true, ts: now - 20, source_kind: "outlook" }],
        total: 1,
        has_more: false,
      });
    if (p === "/mails/folders") return jsonRes(200, { folders: [{ folder: "inbox", name: "Posteingang", unread: 0 }] });
    if (p.startsWith("/mails/thread")) return jsonRes(200, { messages: [] });
    if (p === "/mail/archive") {
      const archived = JSON.parse(String(init.body)).archived;
      log.push(`sent ${archived}`);
      if (archived) await gate;
      log.push(`answered ${archived}`);
      return jsonRes(archiveStatus, { ok: archiveStatus === 200 });
    }
    return jsonRes(200, {});
  });
  return { log, release };
}

describe("archive and undo", () => {
  it.each([
    [
      "an archive that succeeds is undone after it has answered",
      200,
      ["sent true", "answered true", "sent false", "answered false"],
    ],
    ["an archive that fails needs no restore", 500, ["sent true", "answered true"]],
  ])("%s", async (_, status, expected) => {
    signIn();
    localStorage.setItem("marlix.locale", "de");
    const { log, release } = serve(status);
    const toasts: Toast[] = [];
    const onToast = (e: Event) => toasts.push((e as CustomEvent).detail.toast);
    window.addEventListener(TOAST_EVENT, onToast);
    render(
      <I18nProvider>
        <MailPanel open onClose={() => {}} />
      </I18nProvider>,
    );
    fireEvent.click(await screen.findByText("Zweite"));
    fireEvent.click(await screen.findByTestId("mail-archive"));
    const undo = await waitFor(() => {
      const a = toasts.find((t) => t.actions?.length)?.actions?.[0];
      expect(a).toBeDefined();
      return a!;
    });
    await act(async () => void undo.onClick());
    await act(async () => release());
    await waitFor(() => expect(log).toEqual(expected));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(log).toEqual(expected);
    expect(screen.getAllByTestId("mail-row")).toHaveLength(1);
    window.removeEventListener(TOAST_EVENT, onToast);
  });
});
