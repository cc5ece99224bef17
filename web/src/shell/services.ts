// Bindings of the shell's own services ("plugin:<service>|<command>").
import { invoke } from "./bridge";
import type { LogLevel, UpdateInfo, WebviewWindowOptions } from "./contract";

export type { LogLevel, UpdateInfo, WebviewWindowOptions };

export const windowService = {
  /** Labels of every open window. */
  labels: () => invoke("plugin:window|get_all_windows"),
  async exists(label: string): Promise<boolean> {
    const all = await windowService.labels();
    return Array.isArray(all) && all.includes(label);
  },
  show: (label: string) => invoke("plugin:window|show", { label }),
  focus: (label: string) => invoke("plugin:window|set_focus", { label }),
  unminimize: (label: string) => invoke("plugin:window|unminimize", { label }),
  close: (label: string) => invoke("plugin:window|close", { label }),
  create: (options: WebviewWindowOptions) => invoke("plugin:webview|create_webview_window", { options }),
};

export const logService = {
  log: (level: LogLevel, message: string, location?: string) =>
    invoke("plugin:log|log", { level, message, location: location ?? null }),
};

export const notificationService = {
  isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
  requestPermission: () => invoke("plugin:notification|request_permission"),
  notify: (options: { title: string; body?: string; sound?: string }) =>
    invoke("plugin:notification|notify", { options }),
};

export const openerService = {
  open: (url: string) => invoke("plugin:shell|open", { path: url }),
};

export const updaterService = {
  /** Whether the build names an update source; without one nothing is ever checked. */
  configured: () => invoke("plugin:updater|configured"),
  /** An available update, or null. */
  check: () => invoke("plugin:updater|check"),
  /** Installs the update a fresh check finds (the shell checks again: the last answer may be stale). */
  downloadAndInstall: () => invoke("plugin:updater|download_and_install"),
};

export const processService = {
  restart: () => invoke("plugin:process|restart"),
  exit: (code = 0) => invoke("plugin:process|exit", { code }),
};

export const appService = {
  version: () => invoke("plugin:app|version"),
};
