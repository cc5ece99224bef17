import { vi } from "vitest";
import type { MarlixBridge } from "../../src/shell/bridge";

export type Handler = (cmd: string, args: Record<string, unknown>) => unknown;

/** A fake of the shell's bridge that records every call. */
export function fakeBridge(handler: Handler = () => null) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const bridge: MarlixBridge = {
    windowLabel: "main",
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args: args ?? {} });
      return handler(cmd, args ?? {});
    }),
    listen: vi.fn(async () => () => {}),
    emit: vi.fn(async () => {}),
    emitTo: vi.fn(async () => {}),
  };
  return { bridge, calls };
}

export interface Recorded {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

/** Replaces the window's request function with a scripted one. */
export function fakeFetch(answer: (url: string, init: RequestInit) => Response | Promise<Response>) {
  const requests: Recorded[] = [];
  const fn = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    requests.push({
      url,
      method: init.method ?? "GET",
      headers: { ...((init.headers as Record<string, string>) ?? {}) },
      body: typeof init.body === "string" ? JSON.parse(init.body) : init.body,
    });
    return answer(url, init);
  });
  window.fetch = fn as unknown as typeof fetch;
  globalThis.fetch = window.fetch;
  return { fn, requests };
}

export const jsonRes = (status: number, body: unknown, headers: Record<string, string> = {}) =>
  new Response(typeof body === "string" ? body : JSON.stringify(body), {
    status,
    headers: { "Content-Type": "application/json", ...headers },
  });

/** Loads a fresh copy of the client (its module state is fixed at load). */
export async function loadApi(opts: { bridge?: MarlixBridge } = {}) {
  vi.resetModules();
  if (opts.bridge) (window as { __MARLIX__?: MarlixBridge }).__MARLIX__ = opts.bridge;
  // The shared client and every feature's operations and native wrappers, loaded together so that
  // they share the one fresh module state.
  const [
    shared,
    account,
    calendar,
    chat,
    chatStream,
    files,
    inbox,
    mail,
    meeting,
    meetingNative,
    onboarding,
    preview,
    recap,
    recapNative,
    recording,
    recordingNative,
    search,
    todos,
  ] = await Promise.all([
    import("../../src/lib/api"),
    import("../../src/account/api"),
    import("../../src/calendar/api"),
    import("../../src/chat/api"),
    import("../../src/chat/streamChat"),
    import("../../src/files/api"),
    import("../../src/inbox/api"),
    import("../../src/mail/api"),
    import("../../src/meeting/api"),
    import("../../src/meeting/native"),
    import("../../src/onboarding/api"),
    import("../../src/preview/api"),
    import("../../src/recap/api"),
    import("../../src/recap/native"),
    import("../../src/recording/api"),
    import("../../src/recording/native"),
    import("../../src/search/api"),
    import("../../src/todos/api"),
  ]);
  return {
    ...shared,
    ...account,
    ...calendar,
    ...chat,
    streamChat: chatStream.streamChat,
    ...files,
    ...inbox,
    ...mail,
    ...meeting,
    ...meetingNative,
    ...onboarding,
    ...preview,
    ...recap,
    ...recapNative,
    ...recording,
    ...recordingNative,
    ...search,
    ...todos,
  };
}

export function signIn(user = "anna@example.com", token: string | null = "tok-1") {
  localStorage.setItem("orvix-user-id", user);
  if (token) localStorage.setItem("orvix-session-token", token);
}

/**
 * The documents of the frames that draw loaded remote content. The test's document loads no frame
 * page: each frame gets the empty page and its load event first.
 */
export function remoteFrameDocuments(root: ParentNode = document): Document[] {
  const frames = Array.from(root.querySelectorAll<HTMLIFrameElement>('iframe[src="/remote-frame.html"]'));
  for (const f of frames) {
    if (f.contentDocument?.body) continue;
    f.contentDocument?.write("<!doctype html><html><head></head><body></body></html>");
    f.dispatchEvent(new Event("load"));
  }
  return frames.flatMap((f) => (f.contentDocument ? [f.contentDocument] : []));
}
