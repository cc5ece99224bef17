import { useSetLocale } from "../../i18n/I18nProvider";

export function LanguageStep({ onDone }: { onDone: () => void }) {
  const setLocale = useSetLocale();
  return (
    <div className="flex flex-col items-center text-center animate-fade-in">
      <img src="/icon-marlix.png" alt="" className="animate-logo-float mb-6 h-20 w-20" />
      <h1 className="font-display text-3xl">Choose your language</h1>
      <p className="mt-1 text-muted">Sprache wählen</p>
      <div className="mt-8 flex gap-3">
        {(
          [
            ["de", "Deutsch"],
            ["en", "English"],
          ] as const
        ).map(([l, label]) => (
          <button
            key={l}
            type="button"
            className="rounded-full border border-border bg-white px-6 py-2.5 text-sm font-medium hover:border-foreground"
            onClick={() => {
              setLocale(l);
              onDone();
            }}
          >
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}
