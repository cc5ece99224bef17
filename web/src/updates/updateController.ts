// Self-update of the desktop application: checks at start, at an interval and
// when the window comes back; installs a found update at once unless a
// recording runs, then waits for the user's restart.
import { settings } from "../lib/config";
import { appLog } from "../lib/appLog";
import { recStatus } from "../recording/native";
import { showToast, hideToast } from "../toast/toast";
import { t } from "../i18n/I18nDictionary";
import { listen, shellBridge } from "../shell/bridge";
import { appService, processService, updaterService, type UpdateInfo } from "../shell/services";
import { errorMessage } from "../lib/util";
import { emitPageEvent } from "../shell/pageEvents";

export type CheckOutcome = "none" | "staged" | "busy" | "deferred" | "error" | "unconfigured" | "manual";

export interface UpdaterDeps {
  /** Whether the build names an update source. */
  configured(): Promise<boolean>;
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(u: UpdateInfo): Promise<void>;
  recordingState(): Promise<string | undefined>;
  appVersion(): Promise<string>;
  relaunch(): Promise<void>;
  listenMenu(cb: () => void): Promise<unknown>;
  inDesktop(): boolean;
  now(): number;
}

const realDeps: UpdaterDeps = {
  // Only a clear "no" stops the checks: a shell that cannot answer keeps checking.
  configured: async () => (await updaterService.configured().catch(() => true)) !== false,
  check: () => updaterService.check(),
  downloadAndInstall: () => updaterService.downloadAndInstall(),
  recordingState: async () => (await recStatus())?.state,
  appVersion: () => appService.version(),
  relaunch: () => processService.restart(),
  listenMenu: async (cb) => {
    if (!shellBridge()) return;
    return listen("menu-check-updates", () => cb());
  },
  inDesktop: () => shellBridge() !== null,
  now: () => Date.now(),
};

let deps: UpdaterDeps = realDeps;

const initialState = () => ({
  installed: false,
  checking: false,
  downloading: false,
  staged: false,
  lastCheck: 0,
  lastError: "",
  manualRunning: false,
  /** False once the shell said that this build has no update source. */
  configured: true,
  /** A found update this installation cannot put in place itself: its version and how to get it. */
  manual: null as { version: string; how: string } | null,
});

const s = initialState();

export function checkIntervalMs(value: string | undefined = settings.updateIntervalMinutes): number {
  const n = Number(value);
  const minutes = value !== undefined && value.trim() !== "" && Number.isFinite(n) && n > 0 ? n : 3;
  return minutes * 60_000;
}

export function isUpdateDownloading(): boolean {
  return s.downloading;
}

export function isUpdateStaged(): boolean {
  return s.staged;
}

/** The update found where the program cannot replace itself, and how to get it; null when none. */
export function manualUpdate(): { version: string; how: string } | null {
  return s.manual;
}

export async function runCheck(): Promise<CheckOutcome> {
  if (!deps.inDesktop()) return "none";
  if (!s.configured) return "unconfigured";
  if (s.staged) return "staged";
  if (s.checking) return "busy";
  s.checking = true;
  s.lastCheck = deps.now();
  try {
    const update = await deps.check();
    if (!update) {
      s.manual = null;
      return "none";
    }
    // A package install (or a folder the program may not write to): the update is said, with the
    // way to get it; nothing is downloaded and no restart is offered.
    if (typeof update.manual === "string" && update.manual !== "") {
      // Said once per version: a banner the user closed does not come back at every check.
      if (s.manual?.version !== update.version) {
        appLog(`[updater] Version ${update.version} verfügbar — ${update.manual}`, "info");
        s.manual = { version: update.version, how: update.manual };
        emitPageEvent("update-available", s.manual);
      }
      return "manual";
    }
    try {
      const state = await deps.recordingState();
      if (state === "recording" || state === "paused") {
        appLog(`[updater] Aufnahme aktiv (${state}) → Update verschoben`, "info");
        return "deferred";
      }
    } catch {
      /* a failing status request does not block the update */
    }
    s.downloading = true;
    emitPageEvent("update-downloading", { version: update.version });
    try {
      await deps.downloadAndInstall(update);
    } catch (e) {
      // The banner goes back to the truth, and says the failure on whichever screen is open.
      emitPageEvent("update-failed", { message: errorMessage(e) });
      throw e;
    } finally {
      s.downloading = false;
    }
    s.staged = true;
    emitPageEvent("update-ready", { version: update.version });
    return "staged";
  } catch (e) {
    console.warn("update check failed:", e);
    s.lastError = errorMessage(e);
    if (!s.installed) {
      showToast({ kind: "info", text: t("toast.updateFailed", { msg: s.lastError.slice(0, 140) }) }, 8000);
    }
    return "error";
  } finally {
    s.checking = false;
  }
}

async function manualCheck(): Promise<void> {
  if (s.manualRunning) return;
  if (!s.configured) {
    showToast({ kind: "info", text: t("toast.update.notConfigured") }, 6000);
    return;
  }
  if (s.staged) {
    showToast({ kind: "info", text: t("toast.update.staged") }, 6000);
    return;
  }
  if (s.downloading) {
    showToast({ kind: "loading", text: t("toast.update.downloading") });
    return;
  }
  s.manualRunning = true;
  try {
    showToast({ kind: "loading", text: t("toast.update.checking"), tag: "update-check" });
    const outcome = await runCheck();
    hideToast("update-check");
    switch (outcome) {
      case "none": {
        let version = "";
        try {
          const v = await deps.appVersion();
          version = v ? `(v${v})` : "";
        } catch {
          version = "";
        }
        showToast({ kind: "success", text: t("toast.update.upToDate", { version }) }, 5000);
        break;
      }
      case "deferred":
        showToast({ kind: "info", text: t("toast.update.deferred") }, 7000);
        break;
      case "busy":
        showToast({ kind: "info", text: t("toast.update.checking") }, 4000);
        break;
      case "error":
        showToast({ kind: "info", text: t("toast.updateFailed", { msg: s.lastError.slice(0, 140) }) }, 8000);
        break;
      case "manual":
        showToast(
          {
            kind: "info",
            text: t("toast.update.manual", { version: s.manual?.version ?? "", how: s.manual?.how ?? "" }),
          },
          10000,
        );
        break;
      case "staged":
      case "unconfigured":
        break;
    }
  } finally {
    s.manualRunning = false;
  }
}

function checkIfStale(): void {
  if (deps.now() - s.lastCheck >= 60_000) void runCheck();
}

export async function checkForUpdateOnStartup(): Promise<void> {
  if (!deps.inDesktop()) return;
  try {
    await deps.listenMenu(() => void manualCheck());
  } catch {
    /* ignored */
  }
  if (!s.installed) {
    s.configured = await deps.configured().catch(() => true);
    if (!s.configured) {
      // No source, no checks: neither now nor at an interval nor on focus.
      s.installed = true;
      appLog("[updater] keine Update-Quelle in diesem Build — keine Update-Prüfungen", "info");
      return;
    }
  }
  await runCheck();
  if (s.installed) return;
  s.installed = true;
  setInterval(() => void runCheck(), checkIntervalMs());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") checkIfStale();
  });
  window.addEventListener("focus", checkIfStale);
}

export async function relaunchForUpdate(): Promise<void> {
  if (!deps.inDesktop()) return;
  await deps.relaunch();
}

/** Test hooks. */
export const __updateTesting = {
  setDeps(d: Partial<UpdaterDeps>): void {
    deps = { ...realDeps, ...d };
  },
  reset(): void {
    Object.assign(s, initialState());
    deps = realDeps;
  },
  manualCheck,
  state: () => ({ ...s }),
};
