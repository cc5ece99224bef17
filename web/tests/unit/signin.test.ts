import { describe, expect, it } from "vitest";
import { isValidEmail, signInErrorText, verifyCode } from "../../src/onboarding/signIn";
import { activeSyncs, factsFromAnswers, toggleChip } from "../../src/onboarding/chips";
import { routeForOnboardingState } from "../../src/app/HomePage";
import { cleanCode, codeSubmittable } from "../../src/onboarding/CodeInput";
import { fakeFetch, jsonRes } from "./helpers";

describe("signInErrorText", () => {
  it.each([
    ["wrong_code", "Falscher Code. Bitte erneut eingeben."],
    [" invalid_code ", "Falscher Code. Bitte erneut eingeben."],
    ["too_many_attempts", "Zu viele Versuche. Bitte einen neuen Code anfordern."],
    [
      "no_server_capacity",
      "marlix ist gerade voll — alle Plätze sind aktuell belegt. Wir melden uns, sobald wieder ein Platz frei wird.",
    ],
    ["some_new_code", "Anmeldung fehlgeschlagen. Bitte erneut versuchen."],
    ["", "Anmeldung fehlgeschlagen. Bitte erneut versuchen."],
    [42, "Anmeldung fehlgeschlagen. Bitte erneut versuchen."],
    ["Server 500", "Server 500"],
    ["Bitte später nochmal.", "Bitte später nochmal."],
    ["constructor", "Anmeldung fehlgeschlagen. Bitte erneut versuchen."],
    ["__proto__", "__proto__"],
  ])("%j", (code, text) => {
    expect(signInErrorText(code)).toBe(text);
  });
  it("speaks English when asked", () => {
    expect(signInErrorText("expired", "en")).toBe("That code has expired. Please request a new one.");
  });
});

describe("sign-in storage", () => {
  it("an answer without resolve keeps the default address and removes the workspace id", async () => {
    localStorage.setItem("orvix-workspace-id", "old");
    fakeFetch(() => jsonRes(200, { token: "t1" }));
    expect(await verifyCode("anna@example.com", "123456")).toEqual({ kind: "signedIn" });
    expect(localStorage.getItem("orvix-server-url")).toBeNull();
    expect(localStorage.getItem("orvix-workspace-id")).toBeNull();
    expect(localStorage.getItem("orvix-session-token")).toBe("t1");
  });

  it("a two-factor answer stores nothing", async () => {
    fakeFetch(() => jsonRes(200, { totp_required: true, pre_auth_token: "pre" }));
    expect(await verifyCode("a@x.de", "123456")).toEqual({ kind: "totp", preAuthToken: "pre" });
    expect(localStorage.length).toBe(0);
  });

  it.each([
    [{ detail: { error: "wrong_code" } }, "Falscher Code. Bitte erneut eingeben."],
    [{ detail: "too_many_attempts" }, "Zu viele Versuche. Bitte einen neuen Code anfordern."],
    [{ detail: "brand_new_code" }, "Anmeldung fehlgeschlagen. Bitte erneut versuchen."],
    [{ detail: "Der Server macht gerade Pause." }, "Der Server macht gerade Pause."],
    [{}, "Anmeldung fehlgeschlagen. Bitte erneut versuchen."],
  ])("verify-code error %j", async (body, text) => {
    fakeFetch(() => jsonRes(400, body));
    expect(await verifyCode("a@x.de", "123456")).toEqual({ kind: "error", error: text });
  });
});

describe("form rules", () => {
  it.each([
    ["a@b.de", true],
    ["a@b", false],
    ["@b.de", false],
    ["a@@b.de", false],
    ["a b@c.de", false],
    ["a@b.", false],
    ["a@.de", false],
  ])("email %s → %s", (e, ok) => {
    expect(isValidEmail(e)).toBe(ok);
  });

  it("codes: digits only, recovery codes upper-cased with at least 8 characters besides '-'", () => {
    expect(cleanCode("12a34567")).toBe("123456");
    expect(cleanCode("abcd-efghij", true)).toBe("ABCD-EFGH");
    expect(codeSubmittable("12345")).toBe(false);
    expect(codeSubmittable("123456")).toBe(true);
    expect(codeSubmittable("ABCD-EFG", true)).toBe(false);
    expect(codeSubmittable("ABCD-EFGH", true)).toBe(true);
  });

  it("chips toggle inside the comma-separated answer", () => {
    expect(toggleChip("Founder", "Founder")).toBe("");
    expect(toggleChip(toggleChip("", "Outlook"), "Teams")).toBe("Outlook, Teams");
    expect(toggleChip(" Outlook , ,Teams", "Outlook")).toBe("Teams");
  });

  it("facts leave out blank answers, the e-mail and the apps", () => {
    expect(
      factsFromAnswers({
        email: "a@b.de",
        name: " Anna ",
        company: "   ",
        apps: "m365",
        "preference:tone": "Kurz & direkt",
      }),
    ).toEqual({
      name: "Anna",
      "preference:tone": "Kurz & direkt",
    });
  });

  it("running synchronisations exclude finished, done and failed ones", () => {
    expect(
      activeSyncs([{ id: 1 }, { id: 2, finished: true }, { id: 3, phase: "done" }, { id: 4, phase: "failed" }]).map(
        (a) => a.id,
      ),
    ).toEqual([1]);
  });
});

describe("home page routing", () => {
  it.each([
    ["pending_sync", "questions"],
    ["syncing", "waiting"],
    ["indexing", "waiting"],
    ["done", "workspace"],
    ["failed", "workspace"],
    ["", "workspace"],
    [undefined, "workspace"],
  ])("%s → %s", (state, route) => {
    expect(routeForOnboardingState(state)).toBe(route);
  });
});

describe("the code sign-in's unreachable server", () => {
  it.each([
    ["the address step", "/auth/send-code", "Code-Versand fehlgeschlagen."],
    ["the second factor", "/auth/verify-totp", "Code-Verifikation fehlgeschlagen."],
  ])("%s names it in its own words, never the browser's text", async (_step, unreachable, first) => {
    const { act, renderHook } = await import("@testing-library/react");
    const { useCodeSignIn } = await import("../../src/onboarding/useCodeSignIn");
    fakeFetch((url) => {
      if (url.endsWith(unreachable)) throw new TypeError("Failed to fetch");
      if (url.endsWith("/auth/verify-code")) return jsonRes(200, { totp_required: true, pre_auth_token: "pre-1" });
      return jsonRes(200, {});
    });
    const hook = renderHook(() => useCodeSignIn({ onCodeAccepted: () => {} }));
    await act(() => hook.result.current.send("anna@example.com"));
    if (unreachable === "/auth/verify-totp") {
      act(() => hook.result.current.editCode("123456"));
      await act(() => hook.result.current.verify());
      expect(hook.result.current.step).toBe("totp");
      act(() => hook.result.current.editCode("654321"));
      await act(() => hook.result.current.verifySecondFactor());
    }
    expect(hook.result.current.error).toBe(
      first + " Der Anmeldeserver war nicht erreichbar — bitte die Verbindung prüfen und erneut versuchen.",
    );
    hook.unmount();
  });
});
