// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
export interface TodosPanelProps {
  open: boolean;
  onClose: () => void;
}

export function TodosPanel({ open }: TodosPanelProps) {
  return open ? <div data-testid="todos-panel" /> : null;
}
