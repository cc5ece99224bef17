// What a page keeps in memory of a user ends with the sign-in: the next user in the same window,
// without a reload, starts from nothing.
import { describe, expect, it, vi } from "vitest";
import { fakeFetch, jsonRes, signIn } from "./helpers";
import type { GuardTarget } from "../../src/lib/api/core";

async function fresh() {
  vi.resetModules();
  const core = await import("../../src/lib/api/core");
  return { core };
}

describe("the end of a sign-in", () => {
  it.each<[string, () => Promise<{ fill: () => void | Promise<void>; kept: () => boolean }>]>([
    [
      "the loaded mail threads",
      async () => {
        const { threadCache } = await import("../../src/mail/threadCache");
        return { fill: () => void threadCache.set("c1", []), kept: () => threadCache.has("c1") };
      },
    ],
    [
      "the mails whose remote content was allowed",
      async () => {
        const r = await import("../../src/lib/untrusted/remote");
        return { fill: () => r.allowRemoteContent("mail:1"), kept: () => r.remoteContentAllowed("mail:1") };
      },
    ],
    [
      "the documents in the side panel",
      async () => {
        const { focusedArtifacts } = await import("../../src/artifacts/focusedArtifacts");
        return { fill: () => focusedArtifacts.set([7]), kept: () => focusedArtifacts.has(7) };
      },
    ],
  ])("drops %s", async (_, make) => {
    const { core } = await fresh();
    const c = await make();
    await c.fill();
    expect(c.kept()).toBe(true);
    core.clearSession();
    expect(c.kept()).toBe(false);
  });

  it("the projects are read again for the next user, and a sign-in of another user in another window misses the cache too", async () => {
    const { core } = await fresh();
    const { loadBadgeData } = await import("../../src/todos/badges");
    let projects = [{ name: "Kunde A", parent: null }];
    const { requests } = fakeFetch(() => jsonRes(200, { projects, orgs: [] }));
    signIn("anna@example.com");
    expect((await loadBadgeData()).projects.map((p) => p.name)).toEqual(["Kunde A"]);
    await loadBadgeData();
    expect(requests).toHaveLength(1);

    core.clearSession();
    projects = [{ name: "Projekt Nordlicht", parent: null }];
    signIn("nina@example.com");
    expect((await loadBadgeData()).projects.map((p) => p.name)).toEqual(["Projekt Nordlicht"]);
    expect(requests.at(-1)?.headers["X-User-Id"]).toBe("nina@example.com");

    // Another window signed another user in: the storage changed under this page.
    localStorage.setItem("orvix-user-id", "tom@example.com");
    projects = [{ name: "Toms Projekt", parent: null }];
    expect((await loadBadgeData()).projects.map((p) => p.name)).toEqual(["Toms Projekt"]);
  });

  it("the next sign-in without an address of its own uses the default server, not the last user's", async () => {
    const { core } = await fresh();
    const start = core.getServerUrl();
    core.setServerUrl("https://workspace-a.example.com/");
    expect(core.getServerUrl()).toBe("https://workspace-a.example.com");
    core.clearSession();
    expect(core.getServerUrl()).toBe(start);
  });
});

describe("a session the server ends", () => {
  it("brings the window to the intro, which says so once", async () => {
    const { core } = await fresh();
    signIn();
    localStorage.setItem("marlix.locale", "de");
    const assign = vi.fn();
    const refused = (async () => new Response("", { status: 401 })) as unknown as typeof fetch;
    const target: GuardTarget = { fetch: refused, location: { assign } };
    core.installUnauthorizedRedirect(target);
    await target.fetch(core.getServerUrl() + "/sync/status", { headers: { Authorization: "Bearer tok-1" } });
    expect(assign).toHaveBeenCalledWith("/");
    expect(core.getUserId()).toBeNull();

    const { render, screen, cleanup } = await import("@testing-library/react");
    const { createElement } = await import("react");
    const { IntroStep } = await import("../../src/onboarding/steps/IntroStep");
    const { I18nProvider } = await import("../../src/i18n/I18nProvider");
    const intro = () => render(createElement(I18nProvider, null, createElement(IntroStep, { onStart: () => {} })));
    intro();
    expect(screen.getByTestId("session-ended").textContent).toBe(
      "Deine Sitzung wurde vom Server beendet — bitte melde dich erneut an.",
    );
    cleanup();
    intro();
    expect(screen.queryByTestId("session-ended")).toBeNull();
  });
});
