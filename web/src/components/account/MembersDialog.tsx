// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
export interface MembersDialogProps {
  open: boolean;
  onClose: () => void;
}

export function MembersDialog({ open }: MembersDialogProps) {
  return open ? <div data-testid="members-dialog" /> : null;
}
