// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
/** The document preview drawn over the chat column; it opens itself on its window events. */
export function PreviewOverlay() {
  return null;
}
