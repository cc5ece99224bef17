// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
export interface SearchOverlayProps {
  open: boolean;
  onClose: () => void;
}

export function SearchOverlay({ open }: SearchOverlayProps) {
  return open ? <div data-testid="search-overlay" /> : null;
}
