// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
export interface MailPanelProps {
  open: boolean;
  onClose: () => void;
  /** Initial compose draft (a MailDraft), or none. */
  initialDraft?: unknown;
}

export function MailPanel({ open }: MailPanelProps) {
  return open ? <div data-testid="mail-panel" /> : null;
}
