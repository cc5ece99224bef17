import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { fakeBridge } from "./helpers";

describe("UpdateBanner", () => {
  it("shows the download, then the restart; a failing restart enables the button again", async () => {
    vi.resetModules();
    window.__MARLIX__ = fakeBridge().bridge;
    const ctl = await import("../../src/updates/updateController");
    const relaunch = vi.fn().mockRejectedValueOnce(new Error("no")).mockResolvedValueOnce(undefined);
    ctl.__updateTesting.setDeps({ relaunch, inDesktop: () => true });
    const { UpdateBanner } = await import("../../src/updates/UpdateBanner");
    render(<UpdateBanner />);
    expect(screen.queryByTestId("update-banner")).toBeNull();
    act(() => void window.dispatchEvent(new CustomEvent("marlix:update-downloading", { detail: { version: "2" } })));
    expect(screen.getByText("Update wird geladen …")).toBeTruthy();
    act(() => void window.dispatchEvent(new CustomEvent("marlix:update-ready", { detail: { version: "2" } })));
    act(() => void window.dispatchEvent(new CustomEvent("marlix:update-downloading", { detail: { version: "2" } })));
    const button = screen.getByRole("button", { name: "Neu starten" });
    fireEvent.click(button);
    await waitFor(() => expect(relaunch).toHaveBeenCalledTimes(1));
    await waitFor(() => expect((screen.getByRole("button") as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button"));
    await waitFor(() => expect(screen.getByText("Startet neu …")).toBeTruthy());
  });
});
