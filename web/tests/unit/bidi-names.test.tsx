import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { sourceTitle } from "../../src/chat/sources";
import type { ChatSource } from "../../src/chat/types";
import type { Translate } from "../../src/i18n/I18nDictionary";
import { withoutBidiControls } from "../../src/lib/untrusted/bidi";
import { MailListRow } from "../../src/mail/MailListRow";

describe("names from outside show no direction controls", () => {
  it.each([
    ["a right-to-left override", "Rechnung_\u202Efdp.exe", "Rechnung_fdp.exe"],
    ["embeddings and their end", "\u202Bابحث\u202C.pdf", "ابحث.pdf"],
    ["isolates", "a\u2066b\u2067c\u2068d\u2069.txt", "abcd.txt"],
    ["marks", "\u200Ex\u200F\u061C.doc", "x.doc"],
    ["a plain name stays", "Angebot Q3.pdf", "Angebot Q3.pdf"],
  ])("%s", (_n, name, shown) => {
    expect(withoutBidiControls(name)).toBe(shown);
  });

  it("in a source's title and a mail's sender", () => {
    const source = { number: 1, filename: "Rechnung_\u202Efdp.exe" } as unknown as ChatSource;
    expect(sourceTitle(source, ((k: string) => k) as Translate)).toBe("Rechnung_fdp.exe");
    const item = {
      id: "m1",
      graph_id: "g-m1",
      sender_name: "Bank\u202E gnaG",
      sender_email: "x@y.de",
      subject: "s",
      ts: 0,
      is_read: true,
    };
    const { container } = render(
      <MailListRow
        item={item as never}
        selected={false}
        unfolded={false}
        history={undefined}
        focusedId={null}
        onSelect={() => {}}
        onToggleFold={() => {}}
        onHover={() => {}}
      />,
    );
    expect(container.textContent).not.toMatch(/[\u202a-\u202e\u2066-\u2069]/);
    expect(container.textContent).toContain("Bank gnaG");
  });
});
