// Connected accounts: the connectors the apps panel offers and how accounts are named.

export interface Account {
  id: string;
  kind: string;
  label?: string | null;
  identifier?: string | null;
  status?: string | null;
  syncing?: boolean;
  needs_scope_upgrade?: boolean;
}

/** The kinds of connector the apps panel offers; each has its description text. */
export type ConnectorKind = "m365" | "gdrive" | "dropbox" | "notion" | "personio";

export interface Connector {
  kind: ConnectorKind;
  label: string;
  logo: string;
  comingSoon?: boolean;
}

/** The connectors of the apps panel, in the order they are shown. */
export const CONNECTORS: Connector[] = [
  { kind: "m365", label: "Microsoft 365", logo: "/logos/m365.png" },
  { kind: "gdrive", label: "Google", logo: "/logos/google.svg" },
  { kind: "dropbox", label: "Dropbox", logo: "/logos/dropbox.svg" },
  { kind: "notion", label: "Notion", logo: "/logos/notion.png" },
  { kind: "personio", label: "Personio", logo: "/logos/personio.png", comingSoon: true },
];

const SERVICE_NAMES: Record<string, string> = {
  notion: "Notion",
  m365: "Microsoft 365",
  slack: "Slack",
  gdrive: "Google",
  dropbox: "Dropbox",
  sharepoint: "SharePoint",
};

/** The service's name as banners show it. */
export function serviceName(kind: string): string {
  const known = SERVICE_NAMES[kind];
  if (known) return known;
  return kind ? kind.charAt(0).toUpperCase() + kind.slice(1) : kind;
}

/** The label without a trailing part in parentheses ("Anna (Work)" gives "Anna"). */
export function stripTrailingParens(label: string): string {
  const s = label.trimEnd();
  if (!s.endsWith(")")) return s.trim();
  const open = s.lastIndexOf("(");
  return open < 0 ? s.trim() : s.slice(0, open).trim();
}

/** Name of an account in its connector's row; `fallback` when it has neither label nor identifier. */
export function accountDisplayName(a: Account, fallback: string): string {
  const label = typeof a.label === "string" ? stripTrailingParens(a.label) : "";
  if (label) return label;
  const ident = typeof a.identifier === "string" ? a.identifier.trim() : "";
  return ident || fallback;
}

/** Keeps the records that look like accounts (the server's list is outside input). */
export function asAccounts(list: unknown): Account[] {
  if (!Array.isArray(list)) return [];
  return list.filter((a): a is Account => !!a && typeof a === "object" && typeof (a as Account).kind === "string");
}
