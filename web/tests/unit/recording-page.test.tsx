import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { MarlixBridge } from "../../src/shell/bridge";
import { fakeBridge, fakeFetch, jsonRes, signIn, type Handler } from "./helpers";

async function mountPage(handler: Handler) {
  vi.resetModules();
  signIn();
  localStorage.setItem("marlix.locale", "de");
  fakeFetch(() => jsonRes(200, { recordings: [] }));
  const { bridge, calls } = fakeBridge(handler);
  (window as { __MARLIX__?: MarlixBridge }).__MARLIX__ = bridge;
  const { RecordingPage } = await import("../../src/recording/RecordingPage");
  const { I18nProvider } = await import("../../src/i18n/I18nProvider");
  render(
    <I18nProvider>
      <RecordingPage />
    </I18nProvider>,
  );
  return { bridge, calls, cmds: (name: string) => calls.filter((c) => c.cmd === name).map((c) => c.args) };
}

const devices = [
  { name: "Headset", kind: "input", is_default: true },
  { name: "USB-Mikro", kind: "input", is_default: false },
  { name: "Boxen", kind: "output", is_default: true },
];

describe("RecordingPage", () => {
  it("a device change before the stored choice has loaded changes the select but stores nothing", async () => {
    let release!: (v: unknown) => void;
    const settings = new Promise((r) => (release = r));
    const p = await mountPage((cmd) => {
      if (cmd === "rec_list_devices") return devices;
      if (cmd === "rec_get_user_settings") return settings;
      if (cmd === "rec_check_mic_permission") return "NotApplicable";
      return null;
    });
    const mic = (await screen.findByTestId("mic-select")) as HTMLSelectElement;
    await screen.findByRole("option", { name: "USB-Mikro" });
    fireEvent.change(mic, { target: { value: "USB-Mikro" } });
    expect(mic.value).toBe("USB-Mikro");
    expect(p.cmds("rec_set_user_settings")).toEqual([]);
    await act(async () => release({ mic_device: "Headset", sys_device: null }));
    expect(mic.value).toBe("Headset");
    fireEvent.change(screen.getByTestId("sys-select"), { target: { value: "Boxen" } });
    expect(p.cmds("rec_set_user_settings")).toEqual([{ settings: { mic_device: "Headset", sys_device: "Boxen" } }]);
    expect([...mic.options].map((o) => o.textContent)).toEqual(["System default", "Headset  (default)", "USB-Mikro"]);
    expect(screen.queryByTestId("perm-box")).toBeNull();
  });

  it("a window that cannot close stays open with the background hint and a disabled start button", async () => {
    const p = await mountPage((cmd) => {
      if (cmd === "rec_close_window") throw "no window";
      if (cmd === "rec_check_mic_permission") return "Denied";
      if (cmd === "rec_get_user_settings") return { mic_device: null, sys_device: null };
      if (cmd === "rec_status") return { state: "paused" };
      return null;
    });
    await screen.findByTestId("rec-running-note");
    expect((await screen.findByTestId("perm-box")).textContent).toContain("Mikrofon: verweigert");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await act(async () => {
      fireEvent.click(screen.getByTestId("rec-start"));
    });
    expect(p.cmds("rec_start")).toEqual([{ title: "", micDevice: null, sysDevice: null }]);
    expect(p.bridge.emit).toHaveBeenCalledWith("rec-started", {});
    expect(screen.getByTestId("rec-error").textContent).toBe("Die Aufnahme läuft im Hintergrund weiter.");
    expect((screen.getByTestId("rec-start") as HTMLButtonElement).disabled).toBe(true);
  });

  it("a refused start shows the engine's sentence without its code, and the button can be pressed again", async () => {
    await mountPage((cmd) => {
      if (cmd === "rec_start") throw "no microphone: Kein Mikrofon gefunden.";
      if (cmd === "rec_get_user_settings") return { mic_device: null, sys_device: null };
      return null;
    });
    await screen.findByTestId("rec-start");
    await act(async () => {
      fireEvent.click(screen.getByTestId("rec-start"));
    });
    expect(screen.getByTestId("rec-error").textContent).toBe("Kein Mikrofon gefunden.");
    expect((screen.getByTestId("rec-start") as HTMLButtonElement).disabled).toBe(false);
  });
});
