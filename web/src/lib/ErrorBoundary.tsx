// A part of a page that fails to draw shows a short notice in its place; the rest of the page
// keeps working. A boundary tries again when its `retryKey` changes (new content for the part).
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useT } from "../i18n/I18nProvider";

export type BrokenScope = "page" | "panel" | "item";

interface Props {
  /** How much the boundary holds: the page offers a reload, a panel and an item a retry. */
  scope: BrokenScope;
  /** What the part is, for the log line. */
  name: string;
  /** A change of this value draws the part again. */
  retryKey?: unknown;
  children?: ReactNode;
}

interface State {
  failed: boolean;
  retryKey: unknown;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { failed: false, retryKey: this.props.retryKey };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return Object.is(props.retryKey, state.retryKey) ? null : { failed: false, retryKey: props.retryKey };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[render] ${this.props.name} failed:`, error, info.componentStack ?? "");
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <BrokenNotice scope={this.props.scope} name={this.props.name} onRetry={() => this.setState({ failed: false })} />
    );
  }
}

/** The notice in place of a part that failed (German outside the language provider). */
function BrokenNotice({ scope, name, onRetry }: { scope: BrokenScope; name: string; onRetry: () => void }) {
  const tr = useT();
  const page = scope === "page";
  return (
    <div
      role="alert"
      className={
        page
          ? "flex h-screen flex-col items-center justify-center gap-3 p-6 text-center text-sm text-muted"
          : "my-1 flex items-center gap-2 rounded-lg border border-dashed border-border px-3 py-2 text-xs text-muted"
      }
      data-testid="broken-part"
      data-part={name}
    >
      <span>{tr(page ? "common.broken.page" : "common.broken.part")}</span>
      <button
        type="button"
        onClick={() => (page ? window.location.reload() : onRetry())}
        className="shrink-0 rounded-full border border-border px-2.5 py-0.5 text-foreground hover:bg-surface-3"
        data-testid="broken-retry"
      >
        {tr(page ? "common.broken.reload" : "common.broken.retry")}
      </button>
    </div>
  );
}
