import { describe, expect, it, vi } from "vitest";
import { fakeBridge, loadApi, signIn } from "./helpers";

type Api = Awaited<ReturnType<typeof loadApi>>;
const REC = "Recording nur in der Desktop-App verfügbar";
const ONLY = "Nur in der Desktop-App verfügbar";

// Outside the desktop application: the thrown message, or the neutral answer.
const outside: [string, (a: Api) => Promise<unknown>, { throws: string } | { value: unknown }][] = [
  ["recStart", (a) => a.recStart({ title: "t" }), { throws: REC }],
  ["recStatus", (a) => a.recStatus(), { throws: REC }],
  ["recListDevices", (a) => a.recListDevices(), { throws: REC }],
  ["recStopAndUpload", (a) => a.recStopAndUpload(), { throws: REC }],
  ["recRetryUpload", (a) => a.recRetryUpload("/p"), { throws: REC }],
  ["recCaptureVoiceReference", (a) => a.recCaptureVoiceReference(null), { throws: REC }],
  ["recOpenWindow", (a) => a.recOpenWindow(), { throws: ONLY }],
  ["recCloseWindow", (a) => a.recCloseWindow(), { throws: ONLY }],
  ["recCancel", (a) => a.recCancel(), { throws: ONLY }],
  ["voiceStart", (a) => a.voiceStart(), { throws: ONLY }],
  ["voiceStop", (a) => a.voiceStop(), { throws: ONLY }],
  ["voiceCancel", (a) => a.voiceCancel(), { value: undefined }],
  ["recPause", (a) => a.recPause(), { value: undefined }],
  ["recResume", (a) => a.recResume(), { value: undefined }],
  ["recRequestMicPermission", (a) => a.recRequestMicPermission(), { value: undefined }],
  ["recCheckMicPermission", (a) => a.recCheckMicPermission(), { value: "NotApplicable" }],
  ["recListOrphaned", (a) => a.recListOrphaned(), { value: [] }],
  ["recListFailed", (a) => a.recListFailed(), { value: [] }],
  ["recGetUserSettings", (a) => a.recGetUserSettings(), { value: { mic_device: null, sys_device: null } }],
  ["recSetUserSettings", (a) => a.recSetUserSettings({ mic_device: "m", sys_device: null }), { value: undefined }],
  ["recSetUploadCredentials", (a) => a.recSetUploadCredentials(), { value: undefined }],
  ["recHasVoiceReference", (a) => a.recHasVoiceReference(), { value: false }],
  ["recGetVoiceReference", (a) => a.recGetVoiceReference(), { value: null }],
  [
    "meetingToastShow",
    (a) => a.meetingToastShow({ kind: "done" }),
    { throws: "Meeting-Toast nur in der Desktop-App verfügbar" },
  ],
  ["meetingToastResize", (a) => a.meetingToastResize(100), { value: undefined }],
  ["meetingToastClose", (a) => a.meetingToastClose(), { value: undefined }],
  [
    "meetingActionPush",
    (a) => a.meetingActionPush({ action: "dismiss" }),
    { throws: "nur in der Desktop-App verfügbar" },
  ],
  ["meetingActionsTake", (a) => a.meetingActionsTake(), { value: [] }],
  ["meetingWatchStart", (a) => a.meetingWatchStart("teams"), { value: undefined }],
  ["meetingWatchStop", (a) => a.meetingWatchStop(), { value: undefined }],
  ["geraeteFuerToast", (a) => a.geraeteFuerToast(), { value: null }],
  ["recapFensterZeigen", (a) => a.recapFensterZeigen({}), { value: { ok: false, fehler: "nur in der Desktop-App" } }],
  [
    "vorbereitenFensterZeigen",
    (a) => a.vorbereitenFensterZeigen({}),
    { value: { ok: false, fehler: "nur in der Desktop-App" } },
  ],
];

describe("native wrappers outside the desktop app", () => {
  it.each(outside)("%s", async (_name, call, expected) => {
    const api = await loadApi();
    signIn();
    if ("throws" in expected) await expect(call(api)).rejects.toThrow(expected.throws);
    else await expect(call(api)).resolves.toEqual(expected.value);
  });
});

describe("native wrappers in the desktop app", () => {
  it("send the command names and argument keys", async () => {
    const { bridge, calls } = fakeBridge(() => null);
    const api = await loadApi({ bridge });
    signIn("anna@example.com");
    await api.recStart({ title: "T", micDevice: "m", sysDevice: null });
    await api.recStopAndUpload();
    await api.recRetryUpload("/rec/1");
    await api.meetingWatchStart("teams");
    await api.meetingWatchStart("zoom", [4, 5]);
    await api.recCaptureVoiceReference("mic");
    expect(calls).toEqual([
      { cmd: "rec_start", args: { title: "T", micDevice: "m", sysDevice: null } },
      {
        cmd: "rec_stop_and_upload",
        args: { req: { apiUrl: "https://kb.test", apiKey: "svc-key-for-tests", userId: "anna@example.com" } },
      },
      {
        cmd: "rec_retry_upload",
        args: {
          sessionPath: "/rec/1",
          req: { apiUrl: "https://kb.test", apiKey: "svc-key-for-tests", userId: "anna@example.com" },
        },
      },
      { cmd: "meeting_watch_start", args: { provider: "teams", micPids: null } },
      { cmd: "meeting_watch_start", args: { provider: "zoom", micPids: [4, 5] } },
      { cmd: "rec_capture_voice_reference", args: { micDevice: "mic", seconds: 6 } },
    ]);
  });

  it("upload commands fail before sending without a user id; the credentials call swallows it", async () => {
    const { bridge, calls } = fakeBridge(() => null);
    const api = await loadApi({ bridge });
    vi.spyOn(console, "debug").mockImplementation(() => {});
    await expect(api.recStopAndUpload()).rejects.toThrow(
      "Keine User-ID gesetzt. Onboarding-Screen sollte das verhindern.",
    );
    await expect(api.recSetUploadCredentials()).resolves.toBeUndefined();
    expect(calls).toHaveLength(0);
  });

  it("a failing command rejects with the native message", async () => {
    const { bridge } = fakeBridge(() => {
      throw "Keine Aufnahme aktiv";
    });
    const api = await loadApi({ bridge });
    await expect(api.recStatus()).rejects.toThrow("Keine Aufnahme aktiv");
    expect(await api.recHasVoiceReference()).toBe(false);
    expect(await api.recGetVoiceReference()).toBeNull();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await api.recListOrphaned()).toEqual([]);
    expect(await api.recapFensterZeigen({})).toEqual({ ok: false, fehler: "Keine Aufnahme aktiv" });
  });

  it("recListFailed keeps rows that neither upload nor are uploaded", async () => {
    const rows = [
      { sessionPath: "/r/1", uploading: false, uploaded: false },
      { sessionPath: "/r/2", uploading: true, uploaded: false },
      { sessionPath: "/r/3", uploading: false, uploaded: true },
    ];
    const { bridge } = fakeBridge(() => rows);
    const api = await loadApi({ bridge });
    expect((await api.recListFailed()).map((r) => r.sessionPath)).toEqual(["/r/1"]);
  });

  it("geraeteFuerToast: no devices (also a failing listing) gives null", async () => {
    let devicesFail = true;
    const { bridge } = fakeBridge((cmd) => {
      if (cmd === "rec_list_devices") {
        if (devicesFail) throw "pulse down";
        return [{ id: "d1" }];
      }
      if (cmd === "rec_get_user_settings") return { mic_device: "d1", sys_device: null };
      return null;
    });
    const api = await loadApi({ bridge });
    expect(await api.geraeteFuerToast()).toBeNull();
    devicesFail = false;
    expect(await api.geraeteFuerToast()).toEqual({ eingabe: "d1", ausgabe: null, liste: [{ id: "d1" }] });
  });

  it("recapFensterZeigen never sends the transcript turns", async () => {
    const { bridge, calls } = fakeBridge(() => null);
    const api = await loadApi({ bridge });
    const recap = { kern: "k", beitraege: Array.from({ length: 200 }, (_, i) => ({ i })) };
    expect(await api.recapFensterZeigen(recap)).toEqual({ ok: true });
    expect(calls[0]).toEqual({ cmd: "recap_show", args: { payload: { kern: "k", beitraege: [] } } });
    expect(recap.beitraege).toHaveLength(200);
  });
});
