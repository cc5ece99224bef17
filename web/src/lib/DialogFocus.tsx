// Keeps the keyboard inside a modal dialog while it is open and gives the focus back to where it
// was when it closes. The dialogs close themselves on Escape and outside clicks.
import { FocusTrap } from "focus-trap-react";
import type { ReactElement } from "react";

export function DialogFocus({ children }: { children: ReactElement }) {
  return (
    <FocusTrap
      focusTrapOptions={{
        returnFocusOnDeactivate: true,
        escapeDeactivates: false,
        allowOutsideClick: true,
        fallbackFocus: '[role="dialog"]',
        // Visibility is not measured (windows being animated in, test DOMs without layout).
        tabbableOptions: { displayCheck: "none" },
      }}
    >
      {children}
    </FocusTrap>
  );
}
