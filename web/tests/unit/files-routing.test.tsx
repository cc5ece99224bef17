import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { usePageFileRouting } from "../../src/files/usePageFileRouting";
import { AttachmentChips } from "../../src/files/AttachmentChips";
import type { AttachedFile } from "../../src/files/attachments";

function Page({ onFiles }: { onFiles: (f: File[]) => void }) {
  const active = usePageFileRouting(onFiles);
  return (
    <div>
      <span data-testid="flag">{active ? "on" : "off"}</span>
      <div data-marlix-dropzone="">
        <span data-testid="in-zone">zone</span>
      </div>
      <div data-testid="chat">chat</div>
      <input data-testid="search" />
      <textarea data-chat-input="" data-testid="composer" />
    </div>
  );
}

/** An event carrying files the way the browser hands them over. */
function fileEvent(type: string, files: File[], types = ["Files"]) {
  const e = new Event(type, { bubbles: true, cancelable: true });
  const data = { files, types };
  Object.defineProperty(e, type === "paste" ? "clipboardData" : "dataTransfer", { value: data });
  return e;
}

describe("page-wide drop and paste", () => {
  it("routes drops outside drop zones and pastes outside other fields to the composer", () => {
    const onFiles = vi.fn();
    render(<Page onFiles={onFiles} />);
    const f = new File(["x"], "a.pdf");
    const inZone = fileEvent("drop", [f]);
    screen.getByTestId("in-zone").dispatchEvent(inZone);
    expect(inZone.defaultPrevented).toBe(false);
    const onChat = fileEvent("drop", [f]);
    screen.getByTestId("chat").dispatchEvent(onChat);
    expect(onChat.defaultPrevented).toBe(true);
    screen.getByTestId("search").dispatchEvent(fileEvent("paste", [f]));
    screen.getByTestId("composer").dispatchEvent(fileEvent("paste", [f]));
    document.body.dispatchEvent(fileEvent("paste", []));
    expect(onFiles.mock.calls).toEqual([[[f]], [[f]]]);
  });

  it("raises the drag flag outside drop zones and lowers it 140 ms after the last drag-over", () => {
    vi.useFakeTimers();
    render(<Page onFiles={() => {}} />);
    const flag = () => screen.getByTestId("flag").textContent;
    act(() => void screen.getByTestId("in-zone").dispatchEvent(fileEvent("dragover", [])));
    expect(flag()).toBe("off");
    const text = fileEvent("dragover", [], ["text/plain"]);
    act(() => void screen.getByTestId("chat").dispatchEvent(text));
    expect([flag(), text.defaultPrevented]).toEqual(["off", false]);
    act(() => void screen.getByTestId("chat").dispatchEvent(fileEvent("dragover", [])));
    expect(flag()).toBe("on");
    act(() => vi.advanceTimersByTime(100));
    act(() => void screen.getByTestId("chat").dispatchEvent(fileEvent("dragover", [])));
    act(() => vi.advanceTimersByTime(139));
    expect(flag()).toBe("on");
    act(() => vi.advanceTimersByTime(1));
    expect(flag()).toBe("off");
  });
});

describe("attachment chips", () => {
  const base = { file: new File(["x"], "a"), size: 1, mime: "" };
  it("tells each state in its status line and tooltip", () => {
    const list: AttachedFile[] = [
      { ...base, id: "1", filename: "a.pdf", status: "uploading", uploadProgress: 0.4 },
      { ...base, id: "2", filename: "b.docx", status: "extracting" },
      { ...base, id: "3", filename: "c.pdf", status: "extracting_heavy" },
      { ...base, id: "4", filename: "d.xlsx", status: "ready", doc_id: 4 },
      { ...base, id: "5", filename: "e.zip", status: "error", errorMessage: "Format .zip nicht unterstützt" },
    ];
    const onRemove = vi.fn();
    render(<AttachmentChips attachments={list} onRemove={onRemove} />);
    const chips = screen.getAllByTestId("attachment-chip");
    expect(chips.map((c) => c.textContent)).toEqual([
      "a.pdfHochladen…",
      "b.docxLese Inhalt…",
      "c.pdfScan erkannt — OCR läuft (dauert)…",
      "XLSXd.xlsxXLSX",
      "ZIPe.zipFehler",
    ]);
    expect(chips.map((c) => c.getAttribute("title"))).toEqual([
      "a.pdf",
      "b.docx",
      "c.pdf",
      "d.xlsx",
      "Format .zip nicht unterstützt",
    ]);
    expect(screen.getAllByRole("progressbar")[0].getAttribute("aria-valuenow")).toBe("40");
    screen.getAllByRole("button", { name: "Anhang entfernen" })[4].click();
    expect(onRemove).toHaveBeenCalledWith("5");
  });
});
