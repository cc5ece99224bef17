import { useEffect } from "react";
import { t } from "../i18n/I18nDictionary";
import { fetchInbox } from "../inbox/api";
import {
  geraeteFuerToast,
  meetingActionsTake,
  meetingToastShow,
  vorbereitenFensterZeigen,
  type MeetingAction,
} from "./native";
import { getUserId, isDesktopApp, meetingProviderFromUrl, openExternal } from "../lib/api";
import { focusMainWindow } from "../recap/notifications";
import { hideToast, showRecordingPrompt, showToast } from "../toast/toast";
import type { MeetingToastItem } from "./prompt";
import { reminderTick, storeSnooze, type ReminderDeps } from "./reminders";
import { emitPageEvent } from "../shell/pageEvents";

const REMINDER_TICK_MS = 30_000;
const ACTION_POLL_MS = 2000;

function session(): Pick<Storage, "getItem" | "setItem"> {
  try {
    return sessionStorage;
  } catch {
    const mem = new Map<string, string>();
    return { getItem: (k) => mem.get(k) ?? null, setItem: (k, v) => void mem.set(k, v) };
  }
}

export function reminderDeps(): ReminderDeps {
  return {
    nowSec: () => Math.floor(Date.now() / 1000),
    desktop: isDesktopApp,
    storage: session(),
    fetchInbox: () => fetchInbox(),
    providerOf: (url) => meetingProviderFromUrl(url),
    showPrompt: async (items) => {
      const geraete = await geraeteFuerToast();
      await meetingToastShow({ kind: "reminder", items, geraete });
    },
    showInPage: (title) => {
      const trimmed = title.trim();
      showRecordingPrompt({
        title: trimmed ? t("toast.recPrompt.titleMeeting", { meeting: trimmed }) : undefined,
        onAccept: () => {
          hideToast("recording-prompt");
          emitPageEvent("start-recording");
        },
        onDecline: () => hideToast("recording-prompt"),
      });
    },
  };
}

const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

/** The preparation payload of a "prepare" action. */
export function preparationPayload(a: MeetingAction) {
  const id = str(a.id);
  const startTs = typeof a.startTs === "number" ? a.startTs : null;
  return {
    event: {
      id: id ?? "",
      external_id: id,
      title: str(a.title) ?? "(ohne Titel)",
      ts: startTs,
      date: null,
      time: null,
      status: "upcoming" as const,
      permalink: str(a.url),
      source_kind: "calendar",
    },
    startTs,
    provider: str(a.provider),
    userId: getUserId(),
  };
}

/** Carries out one action the user chose in a prompt. */
export async function handlePromptAction(
  a: MeetingAction,
  shown: Map<string, MeetingToastItem>,
  storage: Pick<Storage, "getItem" | "setItem"> = session(),
): Promise<void> {
  if (!a || typeof a !== "object") return;
  if (a.id !== undefined && a.id !== null) shown.delete(String(a.id));
  switch (a.action) {
    case "join": {
      const url = str(a.url);
      // A link the opener does not accept was not opened natively: the user is told, the
      // recording still starts.
      const refused = a.urlRefused === true;
      if (refused)
        showToast(
          { kind: "info", text: t("toast.meeting.linkRefusedTitle"), body: t("toast.meeting.linkRefusedBody") },
          10_000,
        );
      if (url && a.urlHandled !== true) await openExternal(url);
      emitPageEvent("join-meeting", {
        title: a.title,
        provider: a.provider,
        hasUrl: url !== null || refused,
        micPids: a.micPids,
        micDevice: a.micDevice,
        sysDevice: a.sysDevice,
      });
      return;
    }
    case "snooze":
      if (a.id !== undefined && a.id !== null && typeof a.fireAtSec === "number")
        storeSnooze(storage, String(a.id), a.fireAtSec);
      return;
    case "prepare": {
      const payload = preparationPayload(a);
      const r = await vorbereitenFensterZeigen(payload);
      if (r.ok) return;
      await focusMainWindow();
      emitPageEvent("open-calendar-event", payload.event);
      return;
    }
    case "open-review":
      await focusMainWindow();
      if (a.docId !== undefined && a.docId !== null)
        emitPageEvent("open-recording-review", { docId: a.docId, ts: a.docTs, title: a.title });
      return;
    default:
      return;
  }
}

/**
 * The main window's meeting reminder loop and prompt-action poll; the workspace calls it once
 * while it is mounted.
 */
export function useMeetingLoops(_userEmail: string): void {
  useEffect(() => {
    const shown = new Map<string, MeetingToastItem>();
    const deps = reminderDeps();
    let alive = true;
    const tick = () => {
      if (alive) void reminderTick(deps, shown);
    };
    tick();
    const reminders = setInterval(tick, REMINDER_TICK_MS);

    let actions: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const list = await meetingActionsTake();
        for (const a of Array.isArray(list) ? list : []) {
          if (!alive) return;
          await handlePromptAction(a, shown).catch(() => {});
        }
      } catch {
        /* the next poll continues */
      }
      if (alive) actions = setTimeout(poll, ACTION_POLL_MS);
    };
    if (isDesktopApp) actions = setTimeout(poll, ACTION_POLL_MS);
    return () => {
      alive = false;
      clearInterval(reminders);
      clearTimeout(actions);
    };
  }, []);
}
