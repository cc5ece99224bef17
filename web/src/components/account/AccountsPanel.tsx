// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
/** The apps panel: connected accounts and the connection flow. */
export interface AccountsPanelProps {
  open: boolean;
  onClose: () => void;
}

export function AccountsPanel({ open }: AccountsPanelProps) {
  return open ? <div data-testid="apps-panel" /> : null;
}
