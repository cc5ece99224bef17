// Design prototype "MVP-3": an onboarding sequence and a workspace concept.
// Built-in sample content only; every control changes only this page's view.
import { useEffect, useState, type FormEvent, type ReactNode } from "react";
import { ArrowRight, Bot, Check, CheckCircle2, Circle, Lock, Mic, Send, Server } from "lucide-react";
import { showToast } from "../../toast/toast";
import { PrototypeToasts } from "./PrototypeToasts";
import {
  AGENTS,
  CASES,
  DEADLINES,
  ENGINES,
  NOTES,
  OFFERS,
  PRIVACY_DOCS,
  PROVISION_STEPS,
  QUICK_ACTIONS,
  RECORDINGS,
  SPACES,
  UPCOMING,
  type Space,
} from "./data";

type Phase = "intro" | "offers" | "provision" | "privacy" | "workspace";
type View = "heute" | "aufnahmen" | "apps";

const STEP_MS = 700;

function Primary({
  children,
  onClick,
  disabled,
  testId,
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  testId?: string;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="inline-flex items-center gap-2 rounded-full bg-foreground px-5 py-2.5 text-sm font-medium text-surface disabled:opacity-40"
      data-testid={testId}
    >
      {children}
    </button>
  );
}

function Intro({ next }: { next: () => void }) {
  return (
    <div className="flex flex-col items-center gap-8 text-center">
      <h1 className="max-w-xl text-4xl font-semibold leading-tight">
        Bau dir deinen eigenen Assistenten – der dich und deine Arbeit wirklich kennt.
      </h1>
      <Primary onClick={next} testId="mvp3-start">
        Los geht's <ArrowRight size={15} />
      </Primary>
    </div>
  );
}

function Offers({ next }: { next: () => void }) {
  const [chosen, setChosen] = useState<string | null>(null);
  return (
    <div className="flex w-full max-w-2xl flex-col gap-6">
      <h2 className="text-2xl font-semibold">Was möchtest du aufsetzen?</h2>
      <div className="grid gap-3 sm:grid-cols-2">
        {OFFERS.map((o) => (
          <button
            key={o.id}
            type="button"
            onClick={() => setChosen(o.id)}
            className={`rounded-2xl border p-4 text-left ${chosen === o.id ? "border-accent bg-accent-soft" : "border-border hover:bg-surface-2"}`}
            data-testid={`offer-${o.id}`}
          >
            <p className="font-medium">{o.title}</p>
            <p className="mt-1 text-sm text-muted">{o.text}</p>
          </button>
        ))}
      </div>
      <div>
        <Primary onClick={next} disabled={!chosen} testId="mvp3-offers-next">
          Weiter <ArrowRight size={15} />
        </Primary>
      </div>
    </div>
  );
}

function Provision({ next }: { next: () => void }) {
  const [done, setDone] = useState(0);
  useEffect(() => {
    if (done >= PROVISION_STEPS.length) return;
    const t = setTimeout(() => setDone((d) => d + 1), STEP_MS);
    return () => clearTimeout(t);
  }, [done]);
  const ready = done >= PROVISION_STEPS.length;
  return (
    <div className="flex w-full max-w-md flex-col gap-6">
      <h2 className="flex items-center gap-2 text-2xl font-semibold">
        <Server size={20} /> Dein Server wird eingerichtet
      </h2>
      <ul className="flex flex-col gap-2 text-sm" data-testid="provision-lines">
        {PROVISION_STEPS.map((s, i) => (
          <li key={s} className={`flex items-center gap-2 ${i < done ? "text-foreground" : "text-muted-2"}`}>
            {i < done ? <CheckCircle2 size={15} className="text-emerald-600" /> : <Circle size={15} />}
            {s}
          </li>
        ))}
      </ul>
      <div>
        <Primary onClick={next} disabled={!ready} testId="mvp3-provision-next">
          Weiter <ArrowRight size={15} />
        </Primary>
      </div>
    </div>
  );
}

function Privacy({ next }: { next: () => void }) {
  const [officer, setOfficer] = useState("");
  return (
    <div className="flex w-full max-w-lg flex-col gap-5">
      <h2 className="text-2xl font-semibold">Bereit für die Datenschutz-Freigabe.</h2>
      <p className="text-sm text-muted">Dein Datenschutzbeauftragter erhält diese Unterlagen:</p>
      <ul className="flex flex-col gap-2 text-sm">
        {PRIVACY_DOCS.map((d) => (
          <li key={d} className="flex items-center gap-2">
            <Check size={14} className="text-emerald-600" /> {d}
          </li>
        ))}
      </ul>
      <label className="flex flex-col gap-1.5 text-sm">
        E-Mail des Datenschutzbeauftragten
        <input
          value={officer}
          onChange={(e) => setOfficer(e.target.value)}
          placeholder="datenschutz@firma.de"
          className="rounded-lg border border-border px-3 py-2"
          data-testid="mvp3-officer"
        />
      </label>
      <div className="flex gap-2">
        <Primary
          onClick={() => {
            if (officer.trim()) showToast({ kind: "success", text: "Unterlagen vorbereitet (Simulation)" });
            next();
          }}
          testId="mvp3-privacy-next"
        >
          Zum Workspace <ArrowRight size={15} />
        </Primary>
      </div>
    </div>
  );
}

interface ChatLine {
  who: "du" | "orvix";
  text: string;
}

function Workspace() {
  const [space, setSpace] = useState<Space>("Company Orvix");
  const [view, setView] = useState<View>("heute");
  const [engine, setEngine] = useState(ENGINES[0]);
  const [question, setQuestion] = useState("");
  const [chat, setChat] = useState<ChatLine[] | null>(null);

  const ask = (e: FormEvent) => {
    e.preventDefault();
    const q = question.trim();
    if (!q) return;
    setQuestion("");
    setChat((c) => [
      ...(c ?? []),
      { who: "du", text: q },
      {
        who: "orvix",
        text: `Simulierte Antwort aus „${space}“: Ich habe drei passende Einträge gefunden und fasse sie gleich zusammen.`,
      },
    ]);
  };

  return (
    <div className="flex min-h-0 w-full flex-1" data-testid="mvp3-workspace">
      <aside className="flex w-60 shrink-0 flex-col gap-1 border-r border-border p-4 text-sm">
        {SPACES.map((s) => (
          <button
            key={s}
            type="button"
            onClick={() => setSpace(s)}
            className={`rounded-lg px-3 py-2 text-left ${space === s ? "bg-surface-2 font-medium" : "hover:bg-surface-2"}`}
            data-testid={`space-${s}`}
          >
            {s}
          </button>
        ))}
        <hr className="my-3 border-border" />
        {(
          [
            ["heute", "Heute"],
            ["aufnahmen", "Aufnahmen"],
            ["apps", "Apps & Agents"],
          ] as const
        ).map(([v, label]) => (
          <button
            key={v}
            type="button"
            onClick={() => {
              setView(v);
              setChat(null);
            }}
            className={`rounded-lg px-3 py-2 text-left ${view === v && !chat ? "bg-surface-2 font-medium" : "hover:bg-surface-2"}`}
            data-testid={`view-${v}`}
          >
            {label}
          </button>
        ))}
        <div className="mt-auto flex flex-col gap-2 pt-4">
          <label className="flex flex-col gap-1 text-xs text-muted">
            Motor · optional
            <select
              value={engine}
              onChange={(e) => setEngine(e.target.value)}
              className="rounded-lg border border-border bg-surface px-2 py-1.5 text-sm text-foreground"
            >
              {ENGINES.map((x) => (
                <option key={x}>{x}</option>
              ))}
            </select>
          </label>
          <span className="inline-flex w-fit items-center gap-1 rounded-full bg-emerald-50 px-2 py-0.5 text-xs text-emerald-800">
            <Lock size={11} /> Alles lokal · EU
          </span>
        </div>
      </aside>
      <main className="flex min-w-0 flex-1 flex-col">
        <div className="min-h-0 flex-1 overflow-y-auto p-8">
          {chat ? (
            <ul className="mx-auto flex max-w-2xl flex-col gap-3" data-testid="mvp3-chat">
              {chat.map((l, i) => (
                <li
                  key={i}
                  className={`max-w-[80%] rounded-2xl px-4 py-2 text-sm ${l.who === "du" ? "self-end bg-foreground text-surface" : "self-start bg-surface-2"}`}
                >
                  {l.text}
                </li>
              ))}
            </ul>
          ) : view === "heute" ? (
            <div className="mx-auto flex max-w-3xl flex-col gap-8" data-testid="mvp3-today">
              <h2 className="text-3xl font-semibold">Guten Morgen, Mara.</h2>
              <section>
                <h3 className="text-xs font-medium uppercase tracking-wider text-muted">
                  Anstehend · nächste 2 Wochen
                </h3>
                <ul className="mt-2 flex flex-col gap-1.5 text-sm">
                  {UPCOMING[space].map((u) => (
                    <li key={u.title} className="flex gap-3">
                      <span className="w-24 shrink-0 text-muted">{u.when}</span>
                      {u.title}
                    </li>
                  ))}
                </ul>
              </section>
              <div className="grid gap-6 sm:grid-cols-3">
                <section>
                  <h3 className="text-xs font-medium uppercase tracking-wider text-muted">Fristen</h3>
                  <ul className="mt-2 flex flex-col gap-1.5 text-sm">
                    {DEADLINES.map((d) => (
                      <li key={d.title}>
                        {d.title} <span className="text-muted">· {d.due}</span>
                      </li>
                    ))}
                  </ul>
                </section>
                <section>
                  <h3 className="text-xs font-medium uppercase tracking-wider text-muted">Offene Fälle</h3>
                  <ul className="mt-2 flex flex-col gap-1.5 text-sm">
                    {CASES.map((c) => (
                      <li key={c.title}>
                        {c.title} <span className="text-muted">· {c.state}</span>
                      </li>
                    ))}
                  </ul>
                </section>
                <section>
                  <h3 className="text-xs font-medium uppercase tracking-wider text-muted">Notizen & Dateien</h3>
                  <ul className="mt-2 flex flex-col gap-1.5 text-sm">
                    {NOTES.map((n) => (
                      <li key={n}>{n}</li>
                    ))}
                  </ul>
                </section>
              </div>
            </div>
          ) : view === "aufnahmen" ? (
            <ul className="mx-auto flex max-w-3xl flex-col gap-3" data-testid="mvp3-recordings">
              {RECORDINGS.map((r) => (
                <li key={r.title} className="rounded-2xl border border-border p-4">
                  <p className="flex items-center gap-2 font-medium">
                    <Mic size={14} /> {r.title}
                  </p>
                  <p className="text-xs text-muted">{r.date}</p>
                  <p className="mt-2 text-sm">{r.summary}</p>
                </li>
              ))}
            </ul>
          ) : (
            <div className="mx-auto grid max-w-3xl gap-3 sm:grid-cols-3" data-testid="mvp3-apps">
              {AGENTS.map((a) => (
                <button
                  key={a}
                  type="button"
                  onClick={() => showToast({ kind: "info", text: `${a} kommt bald (Simulation)` })}
                  className="flex flex-col items-start gap-2 rounded-2xl border border-dashed border-border p-4 text-left text-sm hover:bg-surface-2"
                >
                  <Bot size={16} className="text-muted" />
                  {a}
                </button>
              ))}
            </div>
          )}
        </div>
        <div className="border-t border-border p-4">
          <div className="mx-auto flex max-w-2xl flex-col gap-2">
            <div className="flex flex-wrap gap-2">
              {QUICK_ACTIONS.map((a) => (
                <button
                  key={a}
                  type="button"
                  onClick={() => showToast({ kind: "success", text: `${a} – erledigt (Simulation)` })}
                  className="rounded-full border border-border px-3 py-1 text-xs hover:bg-surface-2"
                  data-testid="mvp3-quick"
                >
                  {a}
                </button>
              ))}
            </div>
            <form onSubmit={ask} className="flex items-center gap-2 rounded-2xl border border-border px-3 py-2">
              <input
                value={question}
                onChange={(e) => setQuestion(e.target.value)}
                placeholder="Frag über alles – oder lass etwas erledigen…"
                className="min-w-0 flex-1 bg-transparent text-sm outline-none"
                data-testid="mvp3-question"
              />
              <button type="submit" aria-label="Senden" className="rounded-full bg-foreground p-1.5 text-surface">
                <Send size={14} />
              </button>
            </form>
          </div>
        </div>
      </main>
    </div>
  );
}

export function Concept() {
  const [phase, setPhase] = useState<Phase>("intro");
  const go = (p: Phase) => () => setPhase(p);
  return (
    <div className="flex min-h-screen flex-1 flex-col bg-surface text-foreground" data-page="mvp3" data-phase={phase}>
      <PrototypeToasts />
      {phase === "workspace" ? (
        <Workspace />
      ) : (
        <div className="flex flex-1 items-center justify-center p-8">
          {phase === "intro" && <Intro next={go("offers")} />}
          {phase === "offers" && <Offers next={go("provision")} />}
          {phase === "provision" && <Provision next={go("privacy")} />}
          {phase === "privacy" && <Privacy next={go("workspace")} />}
        </div>
      )}
    </div>
  );
}
