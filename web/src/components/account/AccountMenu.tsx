// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
import type { RefObject } from "react";

export interface AccountMenuProps {
  email: string;
  /** The account button, a target of the product tour. */
  tourRef?: RefObject<HTMLElement | null>;
  onSignOut: () => void;
  onOpenMembers: () => void;
  onOpenSecurity: () => void;
}

export function AccountMenu({ onSignOut }: AccountMenuProps) {
  return (
    <button type="button" data-testid="sign-out" onClick={onSignOut}>
      Abmelden
    </button>
  );
}
