// The knowledge server's notification stream for the signed-in user: plain
// notifications become system notifications, a processed recording becomes
// the recap window or the "done" meeting prompt.
import { getUserId, onSessionEnd, serverUrl, serviceKey } from "../lib/api/core";
import { meetingToastShow } from "../meeting/native";
import { ladeRecap } from "./api";
import { recapFensterZeigen } from "./native";
import { shellBridge } from "../shell/bridge";
import { notificationService, windowService } from "../shell/services";

export interface ServerNotification {
  title: string;
  body?: string | null;
  target_type?: string;
  target_id?: string | number;
}

export interface NotificationDeps {
  inDesktop(): boolean;
  eventSource(url: string): EventSource;
  ladeRecap: typeof ladeRecap;
  recapFensterZeigen: typeof recapFensterZeigen;
  meetingToastShow: typeof meetingToastShow;
  notify(options: { title: string; body?: string; sound?: string }): Promise<void>;
  isPermissionGranted(): Promise<boolean | null>;
  requestPermission(): Promise<string>;
}

const realDeps: NotificationDeps = {
  inDesktop: () => shellBridge() !== null,
  eventSource: (url) => new EventSource(url),
  ladeRecap,
  recapFensterZeigen,
  meetingToastShow,
  notify: (o) => notificationService.notify(o),
  isPermissionGranted: () => notificationService.isPermissionGranted(),
  requestPermission: () => notificationService.requestPermission(),
};

let deps: NotificationDeps = realDeps;
let stream: EventSource | null = null;
const handledDocs = new Set<number>();
// The stream carries one user's news: it ends with the sign-in, and so does the list of handled ones.
onSessionEnd(() => {
  stream?.close();
  stream = null;
  handledDocs.clear();
});

async function permissionGiven(): Promise<boolean> {
  if (deps.inDesktop()) {
    try {
      if (await deps.isPermissionGranted()) return true;
      return (await deps.requestPermission()) === "granted";
    } catch (e) {
      console.warn("[notifications] permission check failed", e);
      return false;
    }
  }
  if (typeof Notification === "undefined") return false;
  if (Notification.permission === "granted") return true;
  if (Notification.permission === "denied") return false;
  try {
    return (await Notification.requestPermission()) === "granted";
  } catch {
    return false;
  }
}

function stopFor(es: EventSource): () => void {
  return () => {
    es.close();
    if (stream === es) stream = null;
  };
}

export async function startNotificationListener(userId: string | null | undefined): Promise<() => void> {
  if (!userId) {
    console.warn("[notifications] no userId — listener not started");
    return () => {};
  }
  if (stream) return stopFor(stream);
  if (!(await permissionGiven())) {
    console.warn("[notifications] permission not granted — listener not started");
    return () => {};
  }
  if (stream) return stopFor(stream);
  const url =
    serverUrl +
    "/notifications/stream?user_id=" +
    encodeURIComponent(userId) +
    "&token=" +
    encodeURIComponent(serviceKey());
  const es = deps.eventSource(url);
  stream = es;
  es.addEventListener("notification", (ev) => {
    let n: ServerNotification;
    try {
      n = JSON.parse((ev as MessageEvent).data);
    } catch {
      console.error("[notifications] parse error");
      return;
    }
    void handleNotification(n);
  });
  es.addEventListener("error", () => {
    console.warn("[notifications] SSE error, browser will reconnect");
  });
  return stopFor(es);
}

export async function handleNotification(n: ServerNotification): Promise<void> {
  const desktop = deps.inDesktop();
  if (n.target_type === "recording" && desktop) {
    const id = n.target_id === undefined || n.target_id === null ? null : Number(n.target_id);
    await zeigeFertigeAufnahme({ docId: Number.isFinite(id) ? id : null, titel: n.title, docTs: null });
    return;
  }
  if (desktop) {
    try {
      const options: { title: string; body?: string; sound: string } = { title: n.title, sound: "Hero" };
      if (n.body !== null && n.body !== undefined) options.body = n.body;
      await deps.notify(options);
      return;
    } catch (e) {
      console.warn("[notifications] system notification failed", e);
    }
  }
  if (typeof Notification !== "undefined" && Notification.permission === "granted") {
    try {
      new Notification(n.title, n.body ? { body: n.body } : undefined);
    } catch {
      /* no web notification */
    }
  }
}

/** True when a recap has anything worth a window. */
export function recapHasContent(value: unknown): boolean {
  if (!value || typeof value !== "object") return false;
  const recap: {
    kern?: unknown;
    punkte?: unknown;
    meineAufgaben?: unknown;
    fremdeAufgaben?: unknown;
    beitraege?: unknown;
  } = value;
  const nonEmpty = (v: unknown) => Array.isArray(v) && v.length > 0;
  return (
    (typeof recap.kern === "string" && recap.kern.trim() !== "") ||
    nonEmpty(recap.punkte) ||
    nonEmpty(recap.meineAufgaben) ||
    nonEmpty(recap.fremdeAufgaben) ||
    (Array.isArray(recap.beitraege) && recap.beitraege.length > 2)
  );
}

export async function zeigeFertigeAufnahme({
  docId,
  titel,
  docTs,
}: {
  docId: number | null;
  titel: string;
  docTs?: string | number | null;
}): Promise<void> {
  if (!deps.inDesktop()) return;
  if (docId !== null) {
    if (handledDocs.has(docId)) return;
    handledDocs.add(docId);
  }
  try {
    const recap = docId !== null ? await deps.ladeRecap(docId) : null;
    if (recapHasContent(recap)) {
      const userId = getUserId();
      const payload = userId ? { ...recap, userId } : { ...recap };
      const r = await deps.recapFensterZeigen(payload);
      if (r.ok) return;
      console.warn("[notifications] Recap-Fenster nicht möglich", r.fehler);
    }
    await deps.meetingToastShow({ kind: "done", title: titel, docId, docTs });
  } catch (e) {
    console.warn("[notifications] Recap/Toast fehlgeschlagen", e);
  }
}

export async function focusMainWindow(): Promise<void> {
  if (!deps.inDesktop()) {
    try {
      window.focus();
    } catch {
      /* ignored */
    }
    return;
  }
  try {
    if (!(await windowService.exists("main"))) return;
    await windowService.unminimize("main").catch(() => {});
    await windowService.show("main").catch(() => {});
    await windowService.focus("main").catch(() => {});
  } catch (e) {
    console.warn("[notifications] focus main window failed", e);
  }
}

/** Test hooks. */
export const __notificationsTesting = {
  setDeps(d: Partial<NotificationDeps>): void {
    deps = { ...realDeps, ...d };
  },
  reset(): void {
    stream?.close();
    stream = null;
    handledDocs.clear();
    deps = realDeps;
  },
};
