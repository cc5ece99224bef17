// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
export interface InvitesPanelProps {
  open: boolean;
  onClose: () => void;
}

export function InvitesPanel({ open }: InvitesPanelProps) {
  return open ? <div data-testid="invites-panel" /> : null;
}
