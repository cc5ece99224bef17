// The apps panel: one row per connector with its connected accounts, the
// connection flow and account removal.
import { useCallback, useEffect, useRef, useState } from "react";
import { ChevronDown, Loader2, Plug, Plus, Trash2 } from "lucide-react";
import { errorMessage } from "../lib/api";
import { listAccounts, removeAccount } from "./api";
import { useT } from "../i18n/I18nProvider";
import { PanelFrame } from "./PanelFrame";
import { CONNECTORS, accountDisplayName, asAccounts, type Account, type Connector } from "./accounts";
import { connectAccount, notifyAccountsChanged } from "./connectFlow";

/** The apps panel: connected accounts and the connection flow. */
export interface AccountsPanelProps {
  open: boolean;
  onClose: () => void;
  /** Receives the number of connected accounts after every read. */
  onCountChange?: (count: number) => void;
}

const REFRESH_MS = 6000;

function Spinner({ size = 12 }: { size?: number }) {
  return <Loader2 size={size} className="animate-spin motion-reduce:animate-none" aria-hidden />;
}

export function AccountsPanel({ open, onClose, onCountChange }: AccountsPanelProps) {
  const tr = useT();
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [error, setError] = useState("");
  // Whether the last read of the list failed; the list shown is then the last one read.
  const [loadFailed, setLoadFailed] = useState(false);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [connecting, setConnecting] = useState<string | null>(null);
  const connectingRef = useRef<string | null>(null);
  const countRef = useRef(onCountChange);
  countRef.current = onCountChange;
  const alive = useRef(true);

  // Each read is numbered: only the answer of the newest read is shown, an older one that
  // arrives late (the list before a removal or a connection) is dropped.
  const readSeq = useRef(0);
  const reload = useCallback(async () => {
    const mine = ++readSeq.current;
    try {
      const list = asAccounts(await listAccounts());
      if (!alive.current || mine !== readSeq.current) return;
      setAccounts(list);
      setLoadFailed(false);
      countRef.current?.(list.length);
    } catch {
      if (alive.current && mine === readSeq.current) setLoadFailed(true);
    }
  }, []);

  // Read once when mounted (also while closed), then every 6 s while open.
  useEffect(() => {
    alive.current = true;
    void reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);
  useEffect(() => {
    if (!open) return;
    const timer = setInterval(() => void reload(), REFRESH_MS);
    return () => clearInterval(timer);
  }, [open, reload]);

  const connect = useCallback(
    async (kind: string) => {
      if (connectingRef.current) return; // one connector at a time
      connectingRef.current = kind;
      setConnecting(kind);
      setError("");
      try {
        const r = await connectAccount(kind, { failedText: tr("settings.oauthFailed") });
        if (!alive.current) return;
        if (r.completed) {
          await reload();
          notifyAccountsChanged();
        }
        if (r.error) setError(r.error);
      } catch (e) {
        if (alive.current) setError(errorMessage(e));
      } finally {
        connectingRef.current = null;
        if (alive.current) setConnecting(null);
      }
    },
    [reload, tr],
  );

  const remove = useCallback(
    async (id: string) => {
      setError("");
      try {
        const r = await removeAccount(id);
        if (!r.ok) setError(r.error);
        await reload();
      } catch (e) {
        setError(errorMessage(e));
      }
    },
    [reload],
  );

  const toggle = (kind: string) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(kind)) next.delete(kind);
      else next.add(kind);
      return next;
    });

  if (!open) return null;
  return (
    <PanelFrame testId="apps-panel" icon={<Plug size={16} />} title={tr("chat.header.connectApps")} onClose={onClose}>
      {loadFailed && (
        <p
          className="mb-4 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700"
          role="alert"
          data-testid="apps-load-failed"
        >
          {tr("settings.accountsLoadFailed")}
        </p>
      )}
      {error && (
        <p className="mb-4 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700" role="alert" data-testid="apps-error">
          {error}
        </p>
      )}
      <ul className="flex flex-col gap-2">
        {CONNECTORS.map((c) => (
          <ConnectorRow
            key={c.kind}
            connector={c}
            accounts={accounts.filter((a) => a.kind === c.kind)}
            expanded={expanded.has(c.kind)}
            connecting={connecting === c.kind}
            busy={connecting !== null}
            onToggle={() => toggle(c.kind)}
            onConnect={() => void connect(c.kind)}
            onRemove={(id) => void remove(id)}
          />
        ))}
      </ul>
    </PanelFrame>
  );
}

function ConnectorRow({
  connector: c,
  accounts,
  expanded,
  connecting,
  busy,
  onToggle,
  onConnect,
  onRemove,
}: {
  connector: Connector;
  accounts: Account[];
  expanded: boolean;
  connecting: boolean;
  busy: boolean;
  onToggle: () => void;
  onConnect: () => void;
  onRemove: (id: string) => void;
}) {
  const tr = useT();
  const syncing = accounts.some((a) => a.syncing);
  const addLabel = c.comingSoon
    ? tr("settings.comingSoon")
    : connecting
      ? tr("settings.apps.connecting")
      : accounts.length > 0
        ? tr("settings.apps.addAnother")
        : tr("settings.apps.connectAccount");
  return (
    <li className="rounded-xl border border-border bg-surface" data-testid={`connector-${c.kind}`}>
      <button
        type="button"
        onClick={onToggle}
        aria-expanded={expanded}
        className="flex w-full items-center gap-3 px-4 py-3 text-left"
      >
        <img src={c.logo} alt="" className="h-8 w-8 shrink-0 rounded-md object-contain" />
        <span className="min-w-0 flex-1">
          <span className="block text-sm font-medium">{c.label}</span>
          <span className="block truncate text-xs text-muted">{tr(`settings.connector.${c.kind}.desc`)}</span>
        </span>
        {syncing && (
          <span className="flex items-center gap-1 text-xs text-muted">
            <Spinner />
            {tr("settings.apps.syncing")}
          </span>
        )}
        <span className="text-xs text-muted" data-testid={`connector-${c.kind}-count`}>
          {accounts.length > 0 ? tr("settings.apps.connectedCount", { count: accounts.length }) : "—"}
        </span>
        <ChevronDown
          size={16}
          className={`text-muted-2 transition-transform ${expanded ? "rotate-180" : ""}`}
          aria-hidden
        />
      </button>
      {expanded && (
        <div className="border-t border-border px-4 py-3">
          {accounts.length > 0 && (
            <ul className="mb-3 flex flex-col gap-2">
              {accounts.map((a) => (
                <AccountRow
                  key={a.id}
                  account={a}
                  connecting={connecting}
                  busy={busy}
                  onReconnect={onConnect}
                  onRemove={() => onRemove(a.id)}
                />
              ))}
            </ul>
          )}
          <button
            type="button"
            onClick={onConnect}
            disabled={c.comingSoon || busy}
            className="flex w-full items-center justify-center gap-2 rounded-lg border border-dashed border-border px-3 py-2 text-sm text-muted hover:bg-surface-2 disabled:cursor-not-allowed disabled:opacity-60"
            data-testid={`connect-${c.kind}`}
          >
            {connecting ? <Spinner size={14} /> : <Plus size={14} aria-hidden />}
            {addLabel}
          </button>
        </div>
      )}
    </li>
  );
}

function AccountRow({
  account: a,
  connecting,
  busy,
  onReconnect,
  onRemove,
}: {
  account: Account;
  connecting: boolean;
  busy: boolean;
  onReconnect: () => void;
  onRemove: () => void;
}) {
  const tr = useT();
  const name = accountDisplayName(a, tr("settings.apps.account"));
  const ident = typeof a.identifier === "string" ? a.identifier.trim() : "";
  return (
    <li className="rounded-lg bg-surface-2 px-3 py-2" data-testid={`account-${a.id}`}>
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm">{name}</span>
          {ident && ident !== name && <span className="block truncate text-xs text-muted">{ident}</span>}
        </span>
        {a.syncing && <Spinner />}
        {a.status && a.status !== "active" && <span className="text-xs font-medium text-amber-700">{a.status}</span>}
        <button
          type="button"
          onClick={onRemove}
          className="inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs text-muted hover:bg-surface-3 hover:text-red-700"
          data-testid={`remove-${a.id}`}
        >
          <Trash2 size={12} aria-hidden />
          {tr("common.remove")}
        </button>
      </div>
      {a.needs_scope_upgrade && (
        <div className="mt-2 flex items-center gap-2 text-xs text-blue-700">
          <span className="flex-1">{tr("settings.apps.googleUpgrade")}</span>
          <button
            type="button"
            onClick={onReconnect}
            disabled={busy}
            className="rounded-md bg-blue-600 px-2 py-1 font-medium text-white disabled:opacity-60"
          >
            {connecting ? <Spinner /> : tr("settings.apps.reconnect")}
          </button>
        </div>
      )}
    </li>
  );
}
