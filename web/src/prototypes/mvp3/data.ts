// Sample content of the onboarding and workspace concept (fictitious).

export const OFFERS = [
  { id: "own", title: "Eigener Assistent", text: "Nur für dich: Mails, Kalender, Notizen und Dateien an einem Ort." },
  {
    id: "company",
    title: "Assistent fürs ganze Unternehmen",
    text: "Ein gemeinsames Gedächtnis für dein Team, mit klaren Rechten.",
  },
  {
    id: "server",
    title: "Server mit einem Klick",
    text: "Dein eigener Orvix-Server in der EU, in zwei Minuten bereit.",
  },
  { id: "engine", title: "Motor deiner Wahl", text: "Wähle das Sprachmodell, das zu euren Regeln passt." },
];

export const PROVISION_STEPS = [
  "EU-Server (Frankfurt) startet",
  "Verschlüsselter Speicher angelegt",
  "Lokale Transkription initialisiert",
  "Dein Orvix ist bereit",
];

export const PRIVACY_DOCS = [
  "Auftragsverarbeitungsvertrag (AVV)",
  "Datenschutz-Folgenabschätzung",
  "Technische und organisatorische Maßnahmen (TOM)",
  "Liste der Unterauftragsverarbeiter",
  "Löschkonzept",
  "Datenflussdiagramm mit Nachweis des EU-Standorts",
];

export const SPACES = ["Privat", "Company Orvix"] as const;
export type Space = (typeof SPACES)[number];

export const UPCOMING: Record<Space, { when: string; title: string }[]> = {
  Privat: [
    { when: "Fr, 19.12.", title: "Zahnarzt 8:30" },
    { when: "Mo, 22.12.", title: "Geschenke abholen" },
  ],
  "Company Orvix": [
    { when: "Do, 18.12.", title: "Quartalsplanung mit dem Vertrieb" },
    { when: "Di, 23.12.", title: "Angebotsfrist Stadtwerke Lindau" },
    { when: "Mi, 07.01.", title: "Kick-off Projekt Nordlicht" },
  ],
};

export const DEADLINES = [
  { title: "Angebot Stadtwerke Lindau", due: "23.12." },
  { title: "Jahresabschluss-Unterlagen an Steuerbüro", due: "09.01." },
];

export const CASES = [
  { title: "Reklamation Lieferung 4711", state: "wartet auf Kunde" },
  { title: "Support-Ticket Login-Fehler", state: "in Arbeit" },
];

export const NOTES = ["Ideen Kundenevent 2027", "Protokoll Teamrunde 15.12.", "Preisliste_2027.pdf"];

export const RECORDINGS = [
  {
    title: "Quartalsplanung Vertrieb",
    date: "15.12. · 48 min",
    summary: "Ziele für Q1 festgelegt; zwei neue Regionen; Budget bis Freitag final.",
  },
  {
    title: "Kundengespräch Stadtwerke Lindau",
    date: "12.12. · 31 min",
    summary: "Anforderungen an Wartungsvertrag geklärt; Angebot bis 23.12. erwartet.",
  },
];

export const AGENTS = ["Mail-Assistent", "Ticket-Agent", "Recherche-Agent"];
export const ENGINES = ["Automatisch", "Mistral (EU)", "Llama (lokal)"];
export const QUICK_ACTIONS = ["Neue Mails prüfen", "Meeting zusammenfassen", "Ticket erstellen", "Channel checken"];
