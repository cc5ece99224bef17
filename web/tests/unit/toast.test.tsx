import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ToastHost } from "../../src/toast/ToastHost";
import { hideToast, showRecordingPrompt, showToast } from "../../src/toast/toast";

// The host's current toast (leaving toasts may still animate out in the DOM).
const text = () => screen.getByTestId("toast-host").dataset.current || null;

async function flush(ms = 0) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
}

describe("ToastHost", () => {
  it("a new toast replaces the old one and gets its own full duration", async () => {
    vi.useFakeTimers();
    render(<ToastHost />);
    act(() => showToast({ kind: "success", text: "eins" }, 3000));
    await flush(2000);
    act(() => showToast({ kind: "info", text: "zwei" }, 3000));
    await flush(0);
    expect(text()).toBe("zwei");
    await flush(2000);
    expect(text()).toBe("zwei");
    await flush(1500);
    await flush(1000);
    expect(text()).toBeNull();
  });

  it("loading toasts stay until hidden by their tag or without a tag", async () => {
    vi.useFakeTimers();
    render(<ToastHost />);
    act(() => showToast({ kind: "loading", text: "Suche", tag: "update-check" }, 10));
    await flush(60_000);
    expect(text()).toBe("Suche");
    act(() => hideToast("other"));
    await flush(0);
    expect(text()).toBe("Suche");
    act(() => hideToast("update-check"));
    await flush(1000);
    expect(text()).toBeNull();
    act(() => showToast({ kind: "loading", text: "wieder" }));
    act(() => hideToast());
    await flush(1000);
    expect(text()).toBeNull();
  });

  it("a prompt's failing action still closes the prompt; the decline button reads 'Nicht jetzt'", async () => {
    vi.useFakeTimers();
    render(<ToastHost />);
    const onAccept = vi.fn(() => {
      throw new Error("kaputt");
    });
    act(() => showRecordingPrompt({ onAccept, onDecline: () => {} }));
    await flush(0);
    expect(text()).toBe("Meeting aufnehmen?");
    expect(screen.getByText("Nicht jetzt")).toBeTruthy();
    fireEvent.click(screen.getByText("Aufnehmen"));
    await flush(1000);
    expect(onAccept).toHaveBeenCalled();
    expect(text()).toBeNull();
  });

  it("a prompt's action that shows a toast of its own keeps that toast", async () => {
    vi.useFakeTimers();
    render(<ToastHost />);
    const onAccept = async () => {
      showToast({ kind: "success", text: "Aufnahme gestartet" }, 3000);
    };
    act(() => showRecordingPrompt({ onAccept, onDecline: () => {} }));
    await flush(0);
    fireEvent.click(screen.getByText("Aufnehmen"));
    await flush(0);
    expect(text()).toBe("Aufnahme gestartet");
    await flush(3500);
    expect(text()).toBeNull();
  });

  it("a toast shown while no host is mounted is not replayed", async () => {
    vi.useFakeTimers();
    showToast({ kind: "info", text: "verloren" });
    render(<ToastHost />);
    await flush(0);
    expect(text()).toBeNull();
  });
});
