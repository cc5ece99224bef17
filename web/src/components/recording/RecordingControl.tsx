// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
import type { RefObject } from "react";

export interface RecordingControlProps {
  /** The recording button, a target of the product tour. */
  buttonRef?: RefObject<HTMLElement | null>;
}

/** The recording button of the header bar and its popover. */
export function RecordingControl(_props: RecordingControlProps) {
  return null;
}
