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

  it("goes back to the truth when the native side refuses the update, and says why until closed", async () => {
    vi.resetModules();
    window.__MARLIX__ = fakeBridge().bridge;
    const ctl = await import("../../src/updates/updateController");
    ctl.__updateTesting.setDeps({ inDesktop: () => true });
    const { UpdateBanner } = await import("../../src/updates/UpdateBanner");
    render(<UpdateBanner />);
    act(() => void window.dispatchEvent(new CustomEvent("marlix:update-downloading", { detail: { version: "2" } })));
    expect(screen.getByText("Update wird geladen …")).toBeTruthy();
    act(
      () =>
        void window.dispatchEvent(
          new CustomEvent("marlix:update-failed", { detail: { message: "Die Update-Signatur passt nicht" } }),
        ),
    );
    expect(screen.queryByText("Update wird geladen …")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Update fehlgeschlagen: Die Update-Signatur passt nicht");
    expect(screen.queryByRole("button", { name: "Neu starten" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Hinweis schließen" }));
    expect(screen.queryByTestId("update-banner")).toBeNull();
  });

  it("names the new version and how to get it where the program cannot replace itself, without a restart", async () => {
    vi.resetModules();
    window.__MARLIX__ = fakeBridge().bridge;
    const ctl = await import("../../src/updates/updateController");
    const how = "Installiere die neue Version über die Paketverwaltung deines Systems.";
    ctl.__updateTesting.setDeps({ inDesktop: () => true, check: async () => ({ version: "0.3.0", manual: how }) });
    expect(await ctl.runCheck()).toBe("manual");
    const { UpdateBanner } = await import("../../src/updates/UpdateBanner");
    // Mounted after the check (a screen opened later): it asks the controller.
    render(<UpdateBanner />);
    await waitFor(() => expect(screen.getByTestId("update-banner").dataset.kind).toBe("available"));
    expect(screen.getByText("Marlix 0.3.0 ist verfügbar")).toBeTruthy();
    expect(screen.getByTestId("update-banner-how").textContent).toBe(how);
    expect(screen.queryByRole("button", { name: "Neu starten" })).toBeNull();
  });

  // The sign-in and the onboarding have no toast host: the banner there says the failure.
  it("says a refused update on the sign-in screen", async () => {
    vi.resetModules();
    window.__MARLIX__ = fakeBridge().bridge;
    localStorage.setItem("marlix.locale", "de");
    const { Onboarding } = await import("../../src/onboarding/Onboarding");
    const { I18nProvider } = await import("../../src/i18n/I18nProvider");
    render(
      <I18nProvider>
        <Onboarding onSubmit={() => {}} />
      </I18nProvider>,
    );
    act(() => void window.dispatchEvent(new CustomEvent("marlix:update-downloading", { detail: { version: "2" } })));
    act(
      () =>
        void window.dispatchEvent(
          new CustomEvent("marlix:update-failed", { detail: { message: "Die Update-Signatur passt nicht" } }),
        ),
    );
    expect(screen.getByRole("alert").textContent).toBe("Update fehlgeschlagen: Die Update-Signatur passt nicht");
  });
});
