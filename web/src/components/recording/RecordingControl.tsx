// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
/** The recording button of the header bar and its popover. */
export function RecordingControl() {
  return null;
}
