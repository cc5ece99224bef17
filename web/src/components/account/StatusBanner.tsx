// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
/** The header slot of the widget column: sync, re-login and maintenance states, failed recordings. */
export function StatusBanner() {
  return null;
}
