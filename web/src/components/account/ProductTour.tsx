// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
import type { RefObject } from "react";

export interface TourTarget {
  ref: RefObject<HTMLElement | null>;
  /** Dictionary key of the target's text ("chat.tour.invite", …). */
  textKey: string;
}

export interface ProductTourProps {
  /** The six targets, in the workspace's order. */
  targets: TourTarget[];
  visible: boolean;
  loop: boolean;
  onDone: () => void;
}

export function ProductTour(_props: ProductTourProps) {
  return null;
}
