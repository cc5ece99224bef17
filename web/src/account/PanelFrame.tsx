import { useEffect, type ReactNode } from "react";
import { ArrowLeft } from "lucide-react";
import { useT } from "../i18n/I18nProvider";

/** Closes on "Escape" while `active`. */
export function useEscape(active: boolean, onClose: () => void): void {
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, onClose]);
}

/** A full panel over the workspace content: back button, icon and title, then the body. */
export function PanelFrame({
  testId,
  icon,
  title,
  onClose,
  children,
}: {
  testId: string;
  icon: ReactNode;
  title: string;
  onClose: () => void;
  children: ReactNode;
}) {
  const tr = useT();
  useEscape(true, onClose);
  return (
    <section
      className="absolute inset-0 z-20 flex flex-col overflow-hidden bg-surface"
      data-testid={testId}
      aria-label={title}
    >
      <header className="flex h-12 shrink-0 items-center gap-2 border-b border-border px-4">
        <button
          type="button"
          onClick={onClose}
          aria-label={tr("common.back")}
          title={tr("common.back")}
          className="rounded-full p-1.5 text-muted hover:bg-surface-2 hover:text-foreground"
          data-testid={`${testId}-back`}
        >
          <ArrowLeft size={16} />
        </button>
        <span className="text-muted">{icon}</span>
        <h2 className="text-sm font-semibold">{title}</h2>
      </header>
      {/* The workspace's composer floats over the bottom of the column: the body scrolls past it. */}
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto w-full max-w-2xl px-5 pb-48 pt-6">{children}</div>
      </div>
    </section>
  );
}
