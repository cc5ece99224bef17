import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { MembersDialog } from "../../src/account/MembersDialog";
import { AccountMenu } from "../../src/account/AccountMenu";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { Lightbox, openLightbox } from "../../src/workspace/Lightbox";
import { TodoCheckbox } from "../../src/chat/TodoCheckbox";
import { fakeFetch, jsonRes, signIn } from "./helpers";

function WithOpener() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Mitglieder
      </button>
      <MembersDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}

beforeEach(() => {
  signIn();
  fakeFetch(() => jsonRes(200, { members: [], count: 0 }));
});

describe("a modal dialog", () => {
  // Whether Tab stays inside is tested in a real browser (the page tests): jsdom moves no focus on Tab.
  it("takes the focus and gives it back when it closes", async () => {
    render(<WithOpener />);
    const opener = screen.getByText("Mitglieder");
    opener.focus();
    fireEvent.click(opener);
    const dialog = await screen.findByRole("dialog");
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });
});

/** The account menu with the members dialog it opens, as the workspace wires them. */
function MenuWithMembers() {
  const [members, setMembers] = useState(false);
  return (
    <I18nProvider>
      <AccountMenu
        email="anna@example.com"
        onSignOut={() => {}}
        onOpenMembers={() => setMembers(true)}
        onOpenSecurity={() => {}}
      />
      <MembersDialog open={members} onClose={() => setMembers(false)} />
    </I18nProvider>
  );
}

describe("the account menu", () => {
  it.each<[string, () => Promise<void>]>([
    [
      "closed with Escape from one of its entries",
      async () => {
        screen.getByTestId("lang-en").focus();
        fireEvent.keyDown(window, { key: "Escape" });
        await waitFor(() => expect(screen.queryByTestId("account-menu")).toBeNull());
      },
    ],
    [
      "left for the members dialog, which is closed with Escape",
      async () => {
        const entry = screen.getByTestId("menu-members");
        entry.focus();
        fireEvent.click(entry);
        const dialog = await screen.findByRole("dialog");
        await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
        fireEvent.keyDown(document, { key: "Escape" });
        await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      },
    ],
  ])("gives the focus back to its button when %s", async (_, close) => {
    render(<MenuWithMembers />);
    const button = screen.getByTestId("account-button");
    button.focus();
    fireEvent.click(button);
    await screen.findByTestId("account-menu");
    await close();
    await waitFor(() => expect(document.activeElement).toBe(button));
  });
});

describe("labels follow the language", () => {
  it.each([
    ["de", ["Verkleinern", "Vergrößern", "Herunterladen", "Schließen"]],
    ["en", ["Zoom out", "Zoom in", "Download", "Close"]],
  ])("the image viewer's buttons in %s", (lang, labels) => {
    localStorage.setItem("marlix.locale", lang);
    render(
      <I18nProvider>
        <Lightbox />
      </I18nProvider>,
    );
    act(() => openLightbox("blob:x", "bild"));
    return waitFor(() =>
      expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(labels),
    );
  });

  it.each([
    ["de", "Todo 12 als erledigt markieren"],
    ["en", "Mark to-do 12 as done"],
  ])("an answer's to-do box in %s", (lang, label) => {
    localStorage.setItem("marlix.locale", lang);
    render(
      <I18nProvider>
        <TodoCheckbox id="12" />
      </I18nProvider>,
    );
    expect(screen.getByRole("checkbox").getAttribute("aria-label")).toBe(label);
  });
});
