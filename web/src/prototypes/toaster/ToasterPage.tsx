import { useMemo } from "react";
import { encodePayloadParam, nowSec } from "../../meeting/payload";
import type { PromptPayload, ToastDevices } from "../../shell/contract";

const SAMPLE_DEVICES: ToastDevices = {
  eingabe: null,
  ausgabe: null,
  liste: [
    { name: "MacBook Pro Mikrofon", kind: "input", is_default: true },
    { name: "AirPods Pro", kind: "input", is_default: false },
    { name: "Shure MV7", kind: "input", is_default: false },
    { name: "MacBook Pro Lautsprecher", kind: "output", is_default: false },
    { name: "AirPods Pro", kind: "output", is_default: true },
  ],
};

interface Tile {
  label: string;
  payload: PromptPayload;
  height?: number;
  hint?: string;
  dark?: boolean;
}

function reminder(
  now: number,
  o: {
    id: string;
    title: string;
    provider: string | null;
    link: string | null;
    duration: number;
    lead?: number;
    devices?: boolean;
  },
) {
  const start = now + (o.lead ?? 900);
  return {
    kind: "reminder" as const,
    geraete: o.devices ? SAMPLE_DEVICES : null,
    items: [
      { id: o.id, title: o.title, startTs: start, endTs: start + o.duration, provider: o.provider, meetingUrl: o.link },
    ],
  };
}

export function galleryTiles(now: number): Tile[] {
  const teams = reminder(now, {
    id: "t1",
    title: "Jour fixe Vertrieb",
    provider: "teams",
    link: "https://teams.microsoft.com/l/meetup-join/demo",
    duration: 1800,
  });
  const noLink = { id: "t6", title: "Kundentermin Müller & Söhne", provider: "teams", link: null, duration: 3600 };
  const detected = {
    kind: "detected" as const,
    providerName: "Zoom",
    provider: "zoom",
    watchProvider: "zoom",
    micPids: [1234],
    geraete: SAMPLE_DEVICES,
  };
  const multi = {
    kind: "reminder" as const,
    geraete: null,
    items: [
      {
        id: "m1",
        title: "Standup Produkt",
        startTs: now + 900,
        endTs: now + 900 + 1800,
        provider: "teams",
        meetingUrl: "https://teams.microsoft.com/l/meetup-join/a",
      },
      {
        id: "m2",
        title: "Partner-Call Übersee",
        startTs: now + 960,
        endTs: now + 960 + 2700,
        provider: "zoom",
        meetingUrl: "https://zoom.us/j/123456789",
      },
      {
        id: "m3",
        title: "Design-Review",
        startTs: now + 1020,
        endTs: now + 1020 + 1800,
        provider: "meet",
        meetingUrl: "https://meet.google.com/abc-defg-hij",
      },
    ],
  };
  return [
    { label: "pre · meeting · teams", payload: teams },
    {
      label: "pre · meeting · zoom",
      payload: reminder(now, {
        id: "t2",
        title: "Quartalsplanung",
        provider: "zoom",
        link: "https://zoom.us/j/987654321",
        duration: 2700,
      }),
    },
    {
      label: "pre · meeting · meet",
      payload: reminder(now, {
        id: "t3",
        title: "Bewerbungsgespräch",
        provider: "meet",
        link: "https://meet.google.com/xyz-abcd-efg",
        duration: 1800,
      }),
    },
    {
      label: "pre · meeting · ohne Anbieter",
      payload: reminder(now, {
        id: "t4",
        title: "Workshop mit Agentur",
        provider: null,
        link: "https://whereby.com/agentur-workshop",
        duration: 2700,
      }),
      hint: "Kein erkannter Anbieter → kein Vorbereiten. Snooze und Öffnen sitzen rechts.",
    },
    {
      label: "kurz vor Beginn",
      payload: reminder(now, {
        id: "t5",
        title: "Jour fixe Vertrieb",
        provider: "teams",
        link: "https://teams.microsoft.com/l/meetup-join/demo",
        duration: 1800,
        lead: 60,
      }),
      hint: "Keine Snooze-Dauer liegt mehr vor dem Termin → der Knopf fällt weg, Beitreten wird zur Haupthandlung, das Abzeichen wird bernstein.",
    },
    {
      label: "ohne Meeting-Link",
      payload: reminder(now, noLink),
      hint: "Termin ohne Einwahl → statt Öffnen steht dort „Nur aufnehmen“.",
    },
    {
      label: "mehrere gleichzeitig",
      payload: multi,
      height: 430,
      hint: "Drei fällige Termine stapeln sich als Karten statt sich zu ersetzen. Mehr als drei zeigt der Toast nicht.",
    },
    {
      label: "ohne Meeting-Link · mit Geräteauswahl",
      payload: reminder(now, { ...noLink, devices: true }),
      height: 190,
      hint: "Wo aus dem Toast heraus wirklich aufgenommen wird, steht jetzt darunter, WOMIT. Anklicken klappt die Liste auf.",
    },
    {
      label: "Geräteauswahl offen",
      payload: detected,
      height: 430,
      hint: "Zwei Gruppen statt „Input/Output“. Sind AirPods verbunden, kommen sie oben als Bild herein und schweben ruhig weiter.",
    },
    {
      label: "meeting · erkannt",
      payload: detected,
      hint: "Ad-hoc-Call am Mikrofon erkannt, ohne Kalendereintrag — Aufnahme wird angeboten.",
    },
    {
      label: "aufnahme · fertig",
      payload: { kind: "done", title: "Kundengespräch Nordlicht", docId: 4711, docTs: now },
      hint: "Transkript liegt vor → direkt zur Nachbereitung.",
    },
    {
      label: "meeting-app zu",
      payload: { kind: "app-quit", provider: "teams", reason: "mic" },
      hint: "Mikro freigegeben oder Fenster zu → die Aufnahme wird AUTOMATISCH beendet und gesendet (seit v0.1.94). Der Toast meldet das nur noch, er fragt nicht mehr.",
    },
    {
      label: "pre · meeting · dunkel",
      payload: teams,
      dark: true,
      hint: "Dieselbe Karte mit `?dark=1`. Ohne den Schalter ist die dunkle Fassung nicht prüfbar — `.dark` setzt sonst niemand im DOM.",
    },
  ];
}

/** A developer gallery of every meeting prompt state, each tile the real prompt page. */
export function ToasterPage() {
  const tiles = useMemo(() => galleryTiles(nowSec()), []);
  return (
    <main className="min-h-screen bg-zinc-100 px-6 py-8" data-testid="toaster-page" data-page="toaster">
      <div className="mx-auto max-w-[1000px]">
        <h1 className="text-xl font-semibold">marlix · Toaster</h1>
        <p className="mt-1 text-sm text-muted">
          Alle Zustände der Meeting-Benachrichtigung. Jede Kachel lädt den echten Toast über{" "}
          <code className="rounded bg-white px-1">/meeting-toast</code> — keine nachgebauten Karten, damit die Übersicht
          nicht vom Produkt abdriften kann.
        </p>
        <div className="mt-6 grid grid-cols-1 gap-6 lg:grid-cols-2">
          {tiles.map((tile) => {
            const src = encodePayloadParam(tile.payload, tile.dark);
            return (
              <section
                key={tile.label}
                className="flex flex-col gap-1.5"
                data-testid="toaster-tile"
                data-label={tile.label}
              >
                <div className="flex items-center gap-3">
                  <span className="font-mono text-xs font-semibold">{tile.label}</span>
                  <a href={src} target="_blank" rel="noopener noreferrer" className="text-xs text-accent underline">
                    einzeln öffnen
                  </a>
                </div>
                {tile.hint && <p className="text-xs text-muted">{tile.hint}</p>}
                <iframe
                  title={tile.label}
                  src={src}
                  loading="lazy"
                  width={420}
                  height={tile.height ?? 150}
                  className={`rounded-2xl border-0 ${tile.dark ? "bg-zinc-950" : "bg-transparent"}`}
                />
              </section>
            );
          })}
        </div>
      </div>
    </main>
  );
}
