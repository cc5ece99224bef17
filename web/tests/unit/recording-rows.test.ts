import { describe, expect, it } from "vitest";
import { isUploading, localRow, mergeRows, mmss, rowStatus, startLabel } from "../../src/recording/recordingRows";
import { ProcessingTracker } from "../../src/recording/processing";

const at = (iso: string) => Date.parse(iso) / 1000;

describe("recording list rows", () => {
  it("a local recording uploaded meanwhile shows once, as the server's row; others are merged newest first", () => {
    const rows = mergeRows(
      [
        {
          title: "Weekly",
          started_at: at("2026-12-16T10:01:50Z"),
          duration: "30:00",
          audio_filename: "w.wav",
          doc_id: 7,
        },
        { title: "", started_at: "not a number" },
      ],
      [
        { sessionPath: "/s/1", title: "Weekly", startedAt: "2026-12-16T10:00:20Z", durationSeconds: 1800 },
        {
          sessionPath: "/s/2",
          title: "Weekly",
          startedAt: "2026-12-16T09:55:00Z",
          durationSeconds: 75.9,
          uploading: true,
        },
        { sessionPath: "/s/3", title: "Kunde", startedAt: "kaputt", durationSeconds: 0.5, uploaded: true },
      ],
    );
    expect(rows.map((r) => [r.titel, r.offen, r.sessionPath ?? null, r.dauer])).toEqual([
      ["Weekly", false, null, "30:00"],
      ["Weekly", true, "/s/2", "01:15"],
      ["Aufnahme", false, null, ""],
      ["Kunde", true, "/s/3", ""],
    ]);
    expect(rows[0].key).toBe(`Weekly|${Math.round((at("2026-12-16T10:01:50Z") * 1000) / 60000)}`);
  });

  it.each([
    [undefined, ""],
    [0.5, ""],
    [75.9, "01:15"],
    [3600, "60:00"],
  ])("duration %s → %j", (s, text) => expect(mmss(s)).toBe(text));

  it("the second line tells sending, uploading with progress and processing apart", () => {
    const row = localRow({ sessionPath: "/s/1", title: "A", startedAt: "2026-12-16T10:00:00Z", durationSeconds: 61 });
    expect(rowStatus(row, undefined, isUploading(row, {}))).toBe(" · 01:01 · noch nicht gesendet");
    const prog = { pct: 42, bytes: 5 * 1_048_576, total: 12 * 1_048_576 };
    expect(isUploading(row, { "/s/1": prog })).toBe(true);
    expect(rowStatus(row, prog, true)).toBe(" · 01:01 · lädt hoch 42 % · 5 von 12 MB");
    expect(isUploading(row, { "/s/1": { ...prog, pct: 100 } })).toBe(false);
    const running = { ...row, laeuftGerade: true };
    expect(rowStatus(running, undefined, isUploading(running, {}))).toBe(" · 01:01 · lädt hoch…");
    const processed = { ...row, wirdVerarbeitet: true };
    expect(rowStatus(processed, undefined, false)).toBe(" · 01:01 · wird verarbeitet…");
  });

  it("start times read today, yesterday or day and month", () => {
    const now = new Date(2026, 11, 16, 12, 0);
    expect(startLabel(new Date(2026, 11, 16, 9, 5).getTime(), now)).toBe("Heute 09:05");
    expect(startLabel(new Date(2026, 11, 15, 23, 59).getTime(), now)).toBe("Gestern 23:59");
    expect(startLabel(new Date(2026, 2, 3, 14, 0).getTime(), now)).toBe("3. März 14:00");
  });
});

describe("processing follow-up", () => {
  const rec = (started_at: string, extra: Record<string, unknown> = {}) => ({
    running: false,
    recording: { started_at, running: false, ...extra },
  });

  it("never announces a recording that was finished before the page loaded", () => {
    const t = new ProcessingTracker();
    expect(t.observe(rec("old", { doc_id: 1 })).kind).toBe("none");
    expect(t.observe(rec("old", { doc_id: 1 })).kind).toBe("none");
  });

  it("announces a new recording once, with the recap delay when its transcription finished in the same poll", () => {
    const t = new ProcessingTracker();
    t.observe(null);
    expect(
      t.observe({ running: true, recording: { started_at: "n", running: true, phase: "transcribing" } }).kind,
    ).toBe("none");
    const done = t.observe(rec("n", { doc_id: "88", title: "  Weekly ", doc_ts: 5 }));
    expect(done).toEqual({ kind: "done", docId: 88, title: "Weekly", docTs: 5, afterTranscription: true });
    expect(t.observe(rec("n", { doc_id: 88 })).kind).toBe("none");

    const t2 = new ProcessingTracker();
    t2.observe(null);
    t2.observe({ recording: { started_at: "m", running: true, phase: "summarising" } });
    expect(t2.observe(rec("m", { doc_id: 3 }))).toMatchObject({ kind: "done", afterTranscription: false });
  });

  it.each([
    ["Keine Sprache erkannt", "noSpeech"],
    ["empty transcript", "noSpeech"],
    ["Indexierung nicht innerhalb von 5 Minuten", "saved"],
    ["kommt mit dem naechsten Ingest", "saved"],
    ["Whisper timeout", "failed"],
    ["Superseded by a newer recording", "none"],
  ])("an error %j ends as %s", (message, kind) => {
    const t = new ProcessingTracker();
    t.observe(null);
    expect(t.observe(rec("x", { error_message: message })).kind).toBe(kind);
  });

  it("polls faster while something runs", () => {
    expect(ProcessingTracker.nextDelay({ running: true })).toBe(1500);
    expect(ProcessingTracker.nextDelay({ recording: { running: true } })).toBe(1500);
    expect(ProcessingTracker.nextDelay(null)).toBe(6000);
  });
});
