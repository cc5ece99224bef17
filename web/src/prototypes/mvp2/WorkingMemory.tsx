// Design prototype "MVP-2": a working-memory dashboard over clients and mandates.
// Built-in sample content only; every control changes only this page's view.
import { useEffect, useState } from "react";
import { ArrowLeft, CalendarDays, FileText, Mail, NotebookPen, Sparkles, X } from "lucide-react";
import { ENTITIES, SOURCES, SOURCE_LABEL, STATUS, TODAY, type Entity, type SourceKind } from "./data";

const SOURCE_ICON: Record<SourceKind, typeof Mail> = {
  mail: Mail,
  termin: CalendarDays,
  dokument: FileText,
  notiz: NotebookPen,
};

function Cite({ ids, onOpen }: { ids: string[]; onOpen: (id: string) => void }) {
  return (
    <span className="ml-1 inline-flex gap-0.5 align-super">
      {ids.map((id) => (
        <button
          key={id}
          type="button"
          onClick={() => onOpen(id)}
          className="rounded bg-stone-200 px-1 font-sans text-[10px] text-stone-700 hover:bg-stone-300"
          title={SOURCES[id]?.title}
          data-testid={`cite-${id}`}
        >
          {Object.keys(SOURCES).indexOf(id) + 1}
        </button>
      ))}
    </span>
  );
}

function StatusDot({ status }: { status: Entity["status"] }) {
  const s = STATUS[status];
  return (
    <span className="inline-flex items-center gap-1.5 font-sans text-xs text-stone-600">
      <span className={`h-2 w-2 rounded-full ${s.dot}`} />
      {s.label}
    </span>
  );
}

function EntityView({ e, onCite }: { e: Entity; onCite: (id: string) => void }) {
  const [draftOpen, setDraftOpen] = useState(false);
  const [answerShown, setAnswerShown] = useState(false);
  return (
    <article className="flex flex-col gap-6" data-testid="entity-view">
      <header>
        <p className="font-sans text-xs uppercase tracking-widest text-stone-600">{e.type}</p>
        <h2 className="mt-1 text-3xl">{e.name}</h2>
        <div className="mt-2 flex flex-wrap items-center gap-4 font-sans text-xs text-stone-600">
          <StatusDot status={e.status} />
          <span>Verantwortlich: {e.owner}</span>
          <span>Aktualisiert {e.updated}</span>
        </div>
      </header>
      <section className="rounded-lg border border-stone-300 bg-[#fbf8f1] p-4">
        <p className="font-sans text-xs uppercase tracking-widest text-stone-600">Nächster Schritt</p>
        <p className="mt-1 text-lg">{e.next}</p>
      </section>
      <section>
        <h3 className="font-sans text-xs uppercase tracking-widest text-stone-600">Stand</h3>
        <ul className="mt-2 flex flex-col gap-2 text-[17px] leading-relaxed">
          {e.statements.map((s) => (
            <li key={s.text}>
              {s.text}
              <Cite ids={s.sources} onOpen={onCite} />
            </li>
          ))}
        </ul>
      </section>
      <section className="grid gap-6 md:grid-cols-2">
        <div>
          <h3 className="font-sans text-xs uppercase tracking-widest text-stone-600">Offen</h3>
          <ul className="mt-2 flex flex-col gap-1.5 font-sans text-sm">
            {e.open.map((o) => (
              <li key={o.text} className="flex items-baseline gap-2">
                <span className="h-1.5 w-1.5 shrink-0 translate-y-[-2px] rounded-full bg-stone-400" />
                <span className="flex-1">{o.text}</span>
                {o.due && <span className="text-xs text-stone-600">bis {o.due}</span>}
              </li>
            ))}
          </ul>
        </div>
        <div>
          <h3 className="font-sans text-xs uppercase tracking-widest text-stone-600">Dokumente</h3>
          <ul className="mt-2 flex flex-col gap-1.5 font-sans text-sm">
            {e.documents.length === 0 && <li className="text-stone-600">Keine Dokumente</li>}
            {e.documents.map((id) => (
              <li key={id}>
                <button
                  type="button"
                  onClick={() => onCite(id)}
                  className="inline-flex items-center gap-1.5 underline-offset-2 hover:underline"
                >
                  <FileText size={13} /> {SOURCES[id].title}
                </button>
              </li>
            ))}
          </ul>
        </div>
      </section>
      <section className="rounded-lg border border-stone-300 p-4">
        <button
          type="button"
          onClick={() => setAnswerShown((v) => !v)}
          className="flex w-full items-center gap-2 text-left"
        >
          <Sparkles size={15} className="text-stone-600" />
          <span className="flex-1 italic">„{e.question.q}“</span>
        </button>
        {answerShown && (
          <p className="mt-3 text-[16px] leading-relaxed">
            {e.question.answer}
            <Cite ids={e.question.sources} onOpen={onCite} />
          </p>
        )}
      </section>
      <section>
        <button
          type="button"
          onClick={() => setDraftOpen((v) => !v)}
          className="font-sans text-sm font-medium text-stone-700 underline-offset-2 hover:underline"
          data-testid="draft-toggle"
        >
          {draftOpen ? "Entwurf ausblenden" : "Entwurf ansehen"}
        </button>
        {draftOpen && (
          <div className="mt-3 rounded-lg border border-stone-300 bg-white p-4 font-sans text-sm" data-testid="draft">
            <p className="text-xs text-stone-600">Entwurf · an {e.draft.to}</p>
            <p className="mt-1 font-medium">{e.draft.subject}</p>
            <p className="mt-3 whitespace-pre-line leading-relaxed">{e.draft.body}</p>
          </div>
        )}
      </section>
    </article>
  );
}

function TodayView({ onCite, onPick }: { onCite: (id: string) => void; onPick: (id: string) => void }) {
  return (
    <section className="flex flex-col gap-8" data-testid="today-view">
      <header>
        <p className="font-sans text-xs uppercase tracking-widest text-stone-600">Heute</p>
        <h2 className="mt-1 text-3xl">Guten Morgen.</h2>
      </header>
      <div>
        <h3 className="font-sans text-xs uppercase tracking-widest text-stone-600">Termine</h3>
        <ul className="mt-2 flex flex-col gap-2">
          {TODAY.appointments.map((a) => (
            <li key={a.title}>
              <button
                type="button"
                onClick={() => onCite(a.source)}
                className="flex items-baseline gap-3 text-left text-lg hover:underline"
              >
                <span className="font-sans text-sm tabular-nums text-stone-600">{a.time}</span>
                {a.title}
              </button>
            </li>
          ))}
        </ul>
      </div>
      <div>
        <h3 className="font-sans text-xs uppercase tracking-widest text-stone-600">Signale</h3>
        <ul className="mt-2 flex flex-col gap-2">
          {TODAY.signals.map((s) => (
            <li key={s.text}>
              <button type="button" onClick={() => onPick(s.entity)} className="text-left text-lg hover:underline">
                {s.text}
              </button>
            </li>
          ))}
        </ul>
      </div>
    </section>
  );
}

function SourcePanel({ id, onClose }: { id: string; onClose: () => void }) {
  const s = SOURCES[id];
  if (!s) return null;
  const Icon = SOURCE_ICON[s.kind];
  return (
    <aside
      className="fixed inset-y-0 right-0 z-20 flex w-[380px] max-w-full flex-col border-l border-stone-300 bg-[#fbf8f1] p-6 shadow-xl"
      data-testid="source-panel"
    >
      <div className="flex items-center justify-between">
        <p className="font-sans text-xs uppercase tracking-widest text-stone-600">Quelle</p>
        <button type="button" onClick={onClose} aria-label="Schließen" className="rounded-full p-1 hover:bg-stone-200">
          <X size={16} />
        </button>
      </div>
      <p className="mt-4 inline-flex items-center gap-1.5 font-sans text-xs text-stone-600">
        <Icon size={13} /> {SOURCE_LABEL[s.kind]} · {s.date}
      </p>
      <h3 className="mt-2 text-xl">{s.title}</h3>
      <p className="mt-1 font-sans text-xs text-stone-600">{s.meta}</p>
      <blockquote className="mt-4 border-l-2 border-stone-400 pl-3 text-[16px] italic leading-relaxed">
        {s.excerpt}
      </blockquote>
    </aside>
  );
}

export function WorkingMemory() {
  const [selected, setSelected] = useState<string | null>(null);
  const [source, setSource] = useState<string | null>(null);

  useEffect(() => {
    if (!source) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setSource(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [source]);

  const entity = ENTITIES.find((e) => e.id === selected) ?? null;
  return (
    <div className="flex min-h-screen flex-1 bg-[#f5f1e8] font-serif text-stone-900" data-page="mvp2">
      <nav className="w-72 shrink-0 border-r border-stone-300 p-6">
        <h1 className="text-xl">Orvix · MVP-2</h1>
        <button
          type="button"
          onClick={() => setSelected(null)}
          className={`mt-6 w-full rounded px-2 py-1.5 text-left font-sans text-sm ${selected === null ? "bg-stone-200" : "hover:bg-stone-200/60"}`}
          data-testid="nav-today"
        >
          Heute
        </button>
        <p className="mt-6 font-sans text-xs uppercase tracking-widest text-stone-600">Mandate & Kunden</p>
        <ul className="mt-2 flex flex-col gap-1">
          {ENTITIES.map((e) => (
            <li key={e.id}>
              <button
                type="button"
                onClick={() => setSelected(e.id)}
                className={`w-full rounded px-2 py-2 text-left ${selected === e.id ? "bg-stone-200" : "hover:bg-stone-200/60"}`}
                data-testid={`entity-${e.id}`}
              >
                <span className="block text-[15px]">{e.name}</span>
                <StatusDot status={e.status} />
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <main className="min-w-0 flex-1 overflow-y-auto px-10 py-10">
        <div className="mx-auto max-w-3xl">
          {entity && (
            <button
              type="button"
              onClick={() => setSelected(null)}
              className="mb-6 inline-flex items-center gap-1 font-sans text-xs text-stone-600 hover:text-stone-800"
            >
              <ArrowLeft size={12} /> Heute
            </button>
          )}
          {entity ? (
            <EntityView key={entity.id} e={entity} onCite={setSource} />
          ) : (
            <TodayView onCite={setSource} onPick={setSelected} />
          )}
        </div>
      </main>
      {source && <SourcePanel id={source} onClose={() => setSource(null)} />}
    </div>
  );
}
