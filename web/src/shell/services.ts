// Bindings of the shell's own services ("plugin:<service>|<command>").
import { invoke } from "./bridge";

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";

export interface WebviewWindowOptions {
  label: string;
  url: string;
  title?: string;
  width?: number;
  height?: number;
  resizable?: boolean;
  focus?: boolean;
  transparent?: boolean;
}

export const windowService = {
  /** Labels of every open window. */
  labels: () => invoke<string[]>("plugin:window|get_all_windows"),
  async exists(label: string): Promise<boolean> {
    const all = await windowService.labels();
    return Array.isArray(all) && all.includes(label);
  },
  show: (label: string) => invoke<void>("plugin:window|show", { label }),
  focus: (label: string) => invoke<void>("plugin:window|set_focus", { label }),
  unminimize: (label: string) => invoke<void>("plugin:window|unminimize", { label }),
  close: (label: string) => invoke<void>("plugin:window|close", { label }),
  create: (options: WebviewWindowOptions) =>
    invoke<void>("plugin:webview|create_webview_window", { options }),
};

export const logService = {
  log: (level: LogLevel, message: string, location?: string) =>
    invoke<void>("plugin:log|log", { level, message, location: location ?? null }),
};

export const notificationService = {
  isPermissionGranted: () => invoke<boolean | null>("plugin:notification|is_permission_granted"),
  requestPermission: () => invoke<string>("plugin:notification|request_permission"),
  notify: (options: { title: string; body?: string; sound?: string }) =>
    invoke<void>("plugin:notification|notify", { options }),
};

export const openerService = {
  open: (url: string) => invoke<void>("plugin:shell|open", { path: url }),
};

export interface UpdateInfo {
  version: string;
  rid?: number;
  [k: string]: unknown;
}

export const updaterService = {
  /** An available update, or null. */
  check: () => invoke<UpdateInfo | null>("plugin:updater|check"),
  downloadAndInstall: (update: UpdateInfo) =>
    invoke<void>("plugin:updater|download_and_install", { rid: update.rid ?? null, version: update.version }),
};

export const processService = {
  restart: () => invoke<void>("plugin:process|restart"),
  exit: (code = 0) => invoke<void>("plugin:process|exit", { code }),
};

export const appService = {
  version: () => invoke<string>("plugin:app|version"),
};
