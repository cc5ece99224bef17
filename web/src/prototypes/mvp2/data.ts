// Sample content of the working-memory prototype: fictitious clients, mandates and sources.

export type SourceKind = "mail" | "termin" | "dokument" | "notiz";
export type EntityStatus = "aktiv" | "wartet" | "kritisch";

export interface Source {
  id: string;
  kind: SourceKind;
  title: string;
  meta: string;
  date: string;
  excerpt: string;
}

export interface Statement {
  text: string;
  sources: string[];
}

export interface OpenItem {
  text: string;
  due?: string;
}

export interface Entity {
  id: string;
  name: string;
  type: string;
  status: EntityStatus;
  owner: string;
  updated: string;
  next: string;
  statements: Statement[];
  open: OpenItem[];
  documents: string[];
  question: { q: string; answer: string; sources: string[] };
  draft: { to: string; subject: string; body: string };
}

export const SOURCE_LABEL: Record<SourceKind, string> = {
  mail: "Mail",
  termin: "Termin",
  dokument: "Dokument",
  notiz: "Notiz",
};

export const STATUS: Record<EntityStatus, { label: string; dot: string }> = {
  aktiv: { label: "Aktiv", dot: "bg-[#6b7a3a]" },
  wartet: { label: "Wartet", dot: "bg-amber-500" },
  kritisch: { label: "Braucht dich", dot: "bg-[#a23b2a]" },
};

export const SOURCES: Record<string, Source> = {
  s1: {
    id: "s1",
    kind: "mail",
    title: "Re: Zeitplan Umbau Lager Nord",
    meta: "Hanna Vogt → du",
    date: "15.12.",
    excerpt:
      "Die Statik ist freigegeben. Wir könnten am 12. Januar mit dem Rückbau starten, sofern die Genehmigung bis Ende Dezember vorliegt.",
  },
  s2: {
    id: "s2",
    kind: "termin",
    title: "Baubesprechung Lager Nord",
    meta: "Di, 9:00–10:00 · Vor Ort",
    date: "17.12.",
    excerpt: "Teilnehmer: Hanna Vogt, Jonas Petersen, du. Themen: Genehmigung, Rückbau, Budget.",
  },
  s3: {
    id: "s3",
    kind: "dokument",
    title: "Kostenschätzung_v3.xlsx",
    meta: "Geteilt von Jonas Petersen",
    date: "12.12.",
    excerpt: "Gesamtkosten 418.000 € (+6 % ggü. v2), Puffer 5 %, größter Posten: Brandschutz.",
  },
  s4: {
    id: "s4",
    kind: "notiz",
    title: "Telefonat mit Stadtbauamt",
    meta: "Deine Notiz",
    date: "14.12.",
    excerpt: "Sachbearbeiter meint: Unterlagen vollständig, Bescheid voraussichtlich KW 52. Rückruf zusagen.",
  },
  s5: {
    id: "s5",
    kind: "mail",
    title: "Vertragsentwurf Rahmenvereinbarung",
    meta: "Lea Brandt → du",
    date: "13.12.",
    excerpt: "Anbei der Entwurf. Offen sind noch Haftungsobergrenze und Laufzeit. Können wir das bis Freitag klären?",
  },
  s6: {
    id: "s6",
    kind: "termin",
    title: "Call Kanzlei Brandt",
    meta: "Do, 14:00–14:30 · Teams",
    date: "18.12.",
    excerpt: "Abstimmung Haftungsklausel, Laufzeit 24 vs. 36 Monate.",
  },
  s7: {
    id: "s7",
    kind: "dokument",
    title: "Rahmenvertrag_Entwurf_2.docx",
    meta: "Von Lea Brandt",
    date: "13.12.",
    excerpt:
      "§ 7 Haftung: Obergrenze bislang offen (Platzhalter). § 12 Laufzeit: 36 Monate, Verlängerung um je 12 Monate.",
  },
  s8: {
    id: "s8",
    kind: "mail",
    title: "Rechnung 2026-118 überfällig",
    meta: "Buchhaltung Kessler GmbH",
    date: "11.12.",
    excerpt: "Die Rechnung über 12.400 € ist seit 14 Tagen fällig. Bitte um kurze Rückmeldung zum Zahlungsziel.",
  },
  s9: {
    id: "s9",
    kind: "notiz",
    title: "Gespräch mit Tobias Kessler",
    meta: "Deine Notiz",
    date: "09.12.",
    excerpt: "Kessler will Folgeauftrag, erwartet aber Nachlass. Liquidität dort gerade knapp.",
  },
};

export const ENTITIES: Entity[] = [
  {
    id: "lager-nord",
    name: "Umbau Lager Nord",
    type: "Mandat",
    status: "aktiv",
    owner: "Hanna Vogt",
    updated: "vor 2 Std.",
    next: "Genehmigung beim Stadtbauamt nachhalten",
    statements: [
      { text: "Statik ist freigegeben, Rückbau könnte am 12. Januar starten.", sources: ["s1"] },
      { text: "Kosten liegen bei 418.000 €, 6 % über der letzten Schätzung.", sources: ["s3"] },
      { text: "Bescheid wird für KW 52 erwartet.", sources: ["s4", "s2"] },
    ],
    open: [{ text: "Rückruf beim Stadtbauamt", due: "18.12." }, { text: "Budgetfreigabe für Mehrkosten einholen" }],
    documents: ["s3"],
    question: {
      q: "Hält der Starttermin im Januar?",
      answer: "Ja, wenn der Bescheid bis Ende Dezember kommt. Das Amt nennt KW 52; die Statik ist bereits frei.",
      sources: ["s1", "s4"],
    },
    draft: {
      to: "Hanna Vogt",
      subject: "Re: Zeitplan Umbau Lager Nord",
      body: "Hallo Hanna,\n\ndanke für das Update. Das Amt rechnet mit dem Bescheid in KW 52 – ich halte nach. Den 12. Januar planen wir fest ein.\n\nViele Grüße",
    },
  },
  {
    id: "brandt",
    name: "Kanzlei Brandt · Rahmenvertrag",
    type: "Kunde",
    status: "wartet",
    owner: "du",
    updated: "gestern",
    next: "Haftungsobergrenze bis Freitag klären",
    statements: [
      { text: "Haftungsobergrenze und Laufzeit sind noch offen.", sources: ["s5", "s7"] },
      { text: "Der Entwurf sieht 36 Monate Laufzeit vor.", sources: ["s7"] },
    ],
    open: [{ text: "Position zur Haftung festlegen", due: "19.12." }],
    documents: ["s7"],
    question: {
      q: "Was ist im Vertrag noch offen?",
      answer: "Die Obergrenze in § 7 ist ein Platzhalter; die Laufzeit steht auf 36 Monaten, diskutiert werden 24.",
      sources: ["s7", "s6"],
    },
    draft: {
      to: "Lea Brandt",
      subject: "Re: Vertragsentwurf Rahmenvereinbarung",
      body: "Hallo Frau Brandt,\n\nwir schlagen eine Obergrenze in Höhe des doppelten Jahresauftragswerts und 24 Monate Laufzeit vor. Gern besprechen wir das am Donnerstag.\n\nBeste Grüße",
    },
  },
  {
    id: "kessler",
    name: "Kessler GmbH",
    type: "Kunde",
    status: "kritisch",
    owner: "Jonas Petersen",
    updated: "vor 5 Tagen",
    next: "Zahlungsziel und Folgeauftrag zusammen besprechen",
    statements: [
      { text: "Rechnung 2026-118 über 12.400 € ist seit 14 Tagen überfällig.", sources: ["s8"] },
      { text: "Kessler möchte einen Folgeauftrag mit Nachlass.", sources: ["s9"] },
    ],
    open: [{ text: "Zahlungsplan anbieten", due: "heute" }],
    documents: [],
    question: {
      q: "Wie gehen wir mit Kessler um?",
      answer: "Erst das Zahlungsziel klären, dann über den Folgeauftrag sprechen – die Liquidität dort ist knapp.",
      sources: ["s8", "s9"],
    },
    draft: {
      to: "Tobias Kessler",
      subject: "Rechnung 2026-118 und nächster Auftrag",
      body: "Hallo Herr Kessler,\n\ngern bieten wir Ihnen eine Zahlung in zwei Raten an. Lassen Sie uns danach über den Folgeauftrag sprechen.\n\nViele Grüße",
    },
  },
];

export const TODAY = {
  appointments: [
    { time: "09:00", title: "Baubesprechung Lager Nord", source: "s2" },
    { time: "14:00", title: "Call Kanzlei Brandt", source: "s6" },
  ],
  signals: [
    { text: "Kessler: Rechnung seit 14 Tagen überfällig", entity: "kessler" },
    { text: "Brandt wartet auf deine Antwort zur Haftung", entity: "brandt" },
  ],
};
