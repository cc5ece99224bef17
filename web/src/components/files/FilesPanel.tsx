// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
export interface FilesPanelProps {
  open: boolean;
  onClose: () => void;
}

export function FilesPanel({ open }: FilesPanelProps) {
  return open ? <div data-testid="files-panel" /> : null;
}
