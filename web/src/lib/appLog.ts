// Carries the page's log lines into the native log file: own lines, console
// warnings and errors, unhandled errors and the page's life-cycle. Floods of
// identical lines are cut, and lines written before the logging service is
// ready are kept (up to 200). Nothing here ever fails towards the page.
import { redactSecrets } from "./redact";
import { shellBridge } from "../shell/bridge";

export type AppLogLevel = "info" | "warn" | "error";

type Logger = Record<AppLogLevel, (message: string) => Promise<void> | void>;

const BUFFER_MAX = 200;
const TABLE_MAX = 500;
const WINDOW_MS = 60_000;

interface State {
  started: boolean;
  logger: Logger | null;
  buffer: [AppLogLevel, string][];
  repeats: Map<string, { count: number; since: number }>;
}

const state: State = { started: false, logger: null, buffer: [], repeats: new Map() };

/** Clock, replaceable in tests. */
let now = () => Date.now();

/** Loads the shell's logging bindings (replaceable in tests). */
let loadLogger: () => Promise<Logger> = async () => {
  const { logService } = await import("../shell/services");
  return {
    info: (m) => logService.log("info", m),
    warn: (m) => logService.log("warn", m),
    error: (m) => logService.log("error", m),
  };
};

function inDesktop(): boolean {
  return shellBridge() !== null;
}

function send(level: AppLogLevel, message: string): void {
  const logger = state.logger;
  if (logger) {
    try {
      const r = logger[level](message);
      if (r && typeof (r as Promise<void>).catch === "function") (r as Promise<void>).catch(() => {});
    } catch {
      /* a failing service is ignored */
    }
  } else if (state.buffer.length < BUFFER_MAX) {
    state.buffer.push([level, message]);
  }
}

export function appLog(message: string, level: AppLogLevel = "info"): void {
  try {
    if (!inDesktop()) return;
    const clean = redactSecrets(String(message));
    const key = clean.slice(0, 200);
    const t = now();
    const seen = state.repeats.get(key);
    if (seen && t - seen.since <= WINDOW_MS) {
      seen.count += 1;
      if (seen.count === 5) {
        if (state.logger) send("info", `(weitere identische Meldungen werden 60s unterdrückt: ${key})`);
        return;
      }
      if (seen.count > 5) return;
    } else {
      if (state.repeats.size > TABLE_MAX) state.repeats.clear();
      state.repeats.set(key, { count: 1, since: t });
    }
    send(level, clean);
  } catch {
    /* never fails */
  }
}

export function recLog(message: string, level: AppLogLevel = "info"): void {
  appLog("REC-UI " + message, level);
}

/** Describes a value as text: texts as they are, errors as "Name: message", else JSON. */
export function describe(v: unknown): string {
  if (typeof v === "string") return v;
  if (v instanceof Error) return `${v.name}: ${v.message}`;
  try {
    const j = JSON.stringify(v);
    return j === undefined ? String(v) : j;
  } catch {
    return String(v);
  }
}

export async function initAppLog(): Promise<void> {
  try {
    if (state.started || !inDesktop()) return;
    state.started = true;
    let logger: Logger;
    try {
      logger = await loadLogger();
    } catch {
      state.started = false;
      return;
    }
    state.logger = logger;
    const buffered = state.buffer.splice(0);
    for (const [level, message] of buffered) send(level, message);

    for (const level of ["warn", "error"] as const) {
      const original = console[level].bind(console);
      console[level] = (...args: unknown[]) => {
        original(...args);
        appLog(`console.${level}: ${args.map(describe).join(" ")}`, level);
      };
    }
    window.addEventListener("error", (e: ErrorEvent) => {
      appLog(`Unbehandelter Fehler: ${e.message} @ ${e.filename}:${e.lineno}:${e.colno}`, "error");
    });
    window.addEventListener("unhandledrejection", (e: PromiseRejectionEvent) => {
      appLog(`Abgelehntes Promise: ${describe(e.reason)}`, "error");
    });
    const path = () => location.pathname;
    appLog(`UI geladen — ${path()}`);
    window.addEventListener("pagehide", () => appLog(`UI wird verlassen — ${path()}`));
    document.addEventListener("visibilitychange", () => {
      appLog(`UI ${document.visibilityState === "hidden" ? "im Hintergrund" : "im Vordergrund"}`);
    });
  } catch {
    /* never fails */
  }
}

/** Test hooks: reset the module state, replace the clock and the logger loader. */
export const __appLogTesting = {
  reset(): void {
    state.started = false;
    state.logger = null;
    state.buffer = [];
    state.repeats.clear();
  },
  setClock(fn: () => number): void {
    now = fn;
  },
  setLoader(fn: () => Promise<Logger>): void {
    loadLogger = fn;
  },
  bufferSize: () => state.buffer.length,
};
