// The recap of a processed recording: normalising the payload, avatars, speaker rows and the
// helpers of the share view.

export interface RecapParticipant {
  name?: string;
  email?: string;
  istIch?: boolean;
}
export interface RecapTask {
  id: string;
  text: string;
  person?: string;
  faellig?: string;
  quelleZeit?: string;
  uebernommen?: boolean;
}
export interface RecapTurn {
  zeit?: string;
  sprecher?: string;
  text?: string;
}
export interface RecapSpeaker {
  label: string;
  name?: string | null;
  rep_start?: number;
  rep_end?: number;
  audio_filename?: string | null;
}
export interface RecordingRecap {
  docId?: number | null;
  titel: string;
  startTs: number;
  endTs?: number | null;
  dauerSek?: number | null;
  quelle?: string;
  teilnehmer: RecapParticipant[];
  kern: string;
  punkte: string[];
  meineAufgaben: RecapTask[];
  fremdeAufgaben: RecapTask[];
  beitraege: RecapTurn[];
  sprecher: RecapSpeaker[];
  userId?: string;
}

const LISTS = ["teilnehmer", "punkte", "meineAufgaben", "fremdeAufgaben", "beitraege", "sprecher"] as const;

/** A recap from any object: texts and lists made safe, "startTs" now when missing. */
export function normalizeRecap(raw: Record<string, unknown>, nowSec: number): RecordingRecap {
  const r: Record<string, unknown> = { ...raw };
  r.titel = typeof raw.titel === "string" ? raw.titel : "";
  r.kern = typeof raw.kern === "string" ? raw.kern : "";
  r.startTs = typeof raw.startTs === "number" && Number.isFinite(raw.startTs) ? raw.startTs : nowSec;
  for (const k of LISTS)
    r[k] = Array.isArray(raw[k]) ? (raw[k] as unknown[]).filter((x) => x !== null && x !== undefined) : [];
  r.meineAufgaben = (r.meineAufgaben as unknown[]).filter((x) => typeof x === "object").map(taskOf);
  r.fremdeAufgaben = (r.fremdeAufgaben as unknown[]).filter((x) => typeof x === "object").map(taskOf);
  r.punkte = (r.punkte as unknown[]).map((x) => (typeof x === "string" ? x : String(x)));
  return r as unknown as RecordingRecap;
}

function taskOf(x: unknown): RecapTask {
  const o = x as Record<string, unknown>;
  return { ...(o as object), id: String(o.id ?? ""), text: typeof o.text === "string" ? o.text : "" } as RecapTask;
}

export function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  if (words.length === 1) return words[0].slice(0, 2).toUpperCase();
  return (words[0][0] + words[words.length - 1][0]).toUpperCase();
}

export const AVATAR_COLOURS = ["blue", "emerald", "amber", "slate", "violet", "rose", "teal"] as const;

export function avatarColour(name: string | null | undefined): (typeof AVATAR_COLOURS)[number] {
  let h = 0;
  const s = name ?? "";
  for (let i = 0; i < s.length; i++) h = (31 * h + s.charCodeAt(i)) % 100000;
  return AVATAR_COLOURS[h % 7];
}

/** A display name from an address: the part before "@", separators as blanks, words capitalised. */
export function nameFromEmail(email: string): string {
  const local = email.split("@")[0] ?? "";
  return local
    .split(/[._-]+/)
    .filter(Boolean)
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(" ");
}

const PREFIX = /^(?:speaker|sprecher) /i;
export const stripPrefix = (label: string) => label.replace(PREFIX, "");
const IGNORED = new Set(["?", "ich", "nicht klar erkennbar"]);

export interface SpeakerRow {
  label: string;
  name: string;
  speaker: RecapSpeaker | null;
}

/** The recap's speakers, then labels of the transcript that no speaker stands for. */
export function speakerRows(recap: RecordingRecap, saved: Record<string, string>): SpeakerRow[] {
  const rows: SpeakerRow[] = recap.sprecher
    .filter((s) => s && typeof s.label === "string")
    .map((s) => ({ label: s.label, name: saved[s.label] ?? (s.name || ""), speaker: s }));
  const known = new Set<string>();
  for (const r of rows) {
    known.add(r.label.toLowerCase());
    known.add(stripPrefix(r.label).toLowerCase());
    if (r.name) known.add(r.name.toLowerCase());
  }
  for (const t of recap.beitraege) {
    const label = typeof t?.sprecher === "string" ? t.sprecher.trim() : "";
    if (!label || IGNORED.has(label.toLowerCase()) || known.has(label.toLowerCase())) continue;
    known.add(label.toLowerCase());
    rows.push({ label, name: saved[label] ?? "", speaker: null });
  }
  return rows;
}

/** Entries worth saving: new or changed names, or a name for a label still shown in the transcript. */
export function changedEntries(
  rows: SpeakerRow[],
  fields: Record<string, string>,
  recap: RecordingRecap,
): Record<string, string> {
  const out: Record<string, string> = {};
  for (const r of rows) {
    const v = (fields[r.label] ?? r.name).trim();
    if (!v) continue;
    const stillShown = recap.beitraege.some((t) => t?.sprecher === r.label);
    if (v !== r.name || (v !== r.label && v !== stripPrefix(r.label) && stillShown)) out[r.label] = v;
  }
  return out;
}

/** The speaker shown for a transcript turn once names were saved. */
export function turnSpeaker(speaker: string, rows: SpeakerRow[], saved: Record<string, string>): string {
  for (const r of rows) {
    const n = saved[r.label];
    if (!n) continue;
    const prev = r.speaker?.name ?? "";
    if (speaker === r.label || speaker === stripPrefix(r.label) || (prev && speaker === prev)) return n;
  }
  return speaker;
}

/** The title of the to-do made from a task. */
export function todoText(task: RecapTask, own: boolean): string {
  if (own) return task.text;
  return task.person ? `Bei ${task.person} nachfassen: ${task.text}` : `Nachfassen: ${task.text}`;
}

export const isTodoId = (id: string) => /^\d+$/.test(id);

export const SAMPLE_RECAP: RecordingRecap = {
  docId: null,
  titel: "Vertriebsgespräch Nordlicht GmbH",
  startTs: Math.floor(Date.now() / 1000) - 3600,
  endTs: Math.floor(Date.now() / 1000) - 1500,
  dauerSek: 2100,
  quelle: "teams",
  teilnehmer: [
    { name: "Du", email: "", istIch: true },
    { name: "Jana Berg", email: "jana.berg@nordlicht.example" },
    { name: "Tom Weiß", email: "tom.weiss@nordlicht.example" },
    { name: "Lea Krüger", email: "" },
  ],
  kern: "Nordlicht will das Pilotprojekt im Januar starten, wenn das Angebot bis Freitag vorliegt.",
  punkte: [
    "Pilot mit 20 Nutzern ab Januar",
    "Preisrahmen bis 15 000 € bestätigt",
    "Datenschutzprüfung läuft bei Nordlicht",
  ],
  meineAufgaben: [
    { id: "m1", text: "Angebot für den Pilot schicken", faellig: "Fr", quelleZeit: "12:40" },
    { id: "m2", text: "Referenzkunden nennen", quelleZeit: "21:05" },
  ],
  fremdeAufgaben: [{ id: "f1", text: "Datenschutzprüfung abschließen", person: "Jana Berg", faellig: "nächste Woche" }],
  beitraege: [
    { zeit: "00:12", sprecher: "Jana Berg", text: "Schön, dass es heute klappt." },
    { zeit: "02:30", sprecher: "Du", text: "Ich stelle kurz den Pilot vor." },
    { zeit: "12:40", sprecher: "Tom Weiß", text: "Wenn das Angebot bis Freitag da ist, starten wir im Januar." },
    { zeit: "21:05", sprecher: "Jana Berg", text: "Habt ihr Referenzkunden aus unserer Branche?" },
    { zeit: "33:50", sprecher: "Du", text: "Ich schicke alles bis Freitag." },
  ],
  sprecher: [],
};
