// The account button in the window header with its menu: who is signed in,
// the language, members, the tutorial, security and sign-out.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { Globe, KeyRound, LogOut, PlayCircle, Users } from "lucide-react";
import { useLang, useSetLocale, useT } from "../i18n/I18nProvider";
import type { Lang } from "../i18n/LocaleState";
import { initials } from "./initials";
import { emitPageEvent } from "../shell/pageEvents";

export interface AccountMenuProps {
  email: string;
  /** The account button, a target of the product tour. */
  tourRef?: RefObject<HTMLElement | null>;
  onSignOut: () => void;
  onOpenMembers: () => void;
  /** Called after the "open-security" page event was raised. */
  onOpenSecurity: () => void;
}

function MenuItem({
  icon,
  children,
  onClick,
  testId,
}: {
  icon: ReactNode;
  children: ReactNode;
  onClick: () => void;
  testId: string;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-surface-2"
      data-testid={testId}
    >
      <span className="text-muted" aria-hidden>
        {icon}
      </span>
      {children}
    </button>
  );
}

export function AccountMenu({ email, tourRef, onSignOut, onOpenMembers, onOpenSecurity }: AccountMenuProps) {
  const tr = useT();
  const lang = useLang();
  const setLocale = useSetLocale();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const letters = initials(email);
  // The menu's entries go with it: the focus goes back to the button that opened it (and from
  // there a dialog opened by an entry gives it back when it closes), never to the page's body.
  const setButton = (el: HTMLButtonElement | null) => {
    button.current = el;
    if (tourRef) tourRef.current = el;
  };

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const inside = box.current?.contains(document.activeElement) ?? false;
      setOpen(false);
      if (inside) button.current?.focus();
    };
    window.addEventListener("pointerdown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  /** Every entry closes the menu first. */
  const entry = (fn: () => void) => () => {
    setOpen(false);
    button.current?.focus();
    fn();
  };

  return (
    <div className="relative" ref={box}>
      <button
        type="button"
        ref={setButton}
        onClick={() => setOpen((o) => !o)}
        title={email}
        aria-expanded={open}
        aria-controls={open ? "account-menu" : undefined}
        className="flex h-7 w-7 items-center justify-center rounded-md bg-surface-3 text-[11px] font-semibold text-foreground hover:bg-border"
        data-testid="account-button"
      >
        {/* The name read out holds the initials shown and the address they stand for. */}
        {letters}
        <span className="sr-only"> {email}</span>
      </button>
      {open && (
        // A disclosure of plain buttons and a language switch, reached with Tab (not a menu of
        // menu items with arrow keys: the address and the switch are no menu items).
        <div
          id="account-menu"
          className="absolute right-0 top-full z-50 mt-2 w-[240px] rounded-xl border border-border bg-surface p-1.5 shadow-lg"
          data-testid="account-menu"
        >
          <div className="flex items-center gap-2 px-2 py-2">
            <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-accent-soft text-xs font-semibold text-accent">
              {letters}
            </span>
            <span className="min-w-0">
              <span className="block text-[11px] text-muted">{tr("account.loggedInAs")}</span>
              <span className="block truncate text-sm" data-testid="account-email">
                {email}
              </span>
            </span>
          </div>
          <hr className="my-1 border-border" />
          <div className="flex items-center gap-2 px-2 py-1.5 text-sm">
            <Globe size={14} className="text-muted" aria-hidden />
            <span className="flex-1">{tr("common.language.label")}</span>
            <span className="flex rounded-md bg-surface-2 p-0.5" role="group" aria-label={tr("common.language.label")}>
              {(["de", "en"] as Lang[]).map((l) => (
                <button
                  key={l}
                  type="button"
                  aria-pressed={lang === l}
                  onClick={() => setLocale(l)}
                  className={`rounded px-2 py-0.5 text-xs font-medium ${lang === l ? "bg-surface text-foreground shadow-sm" : "text-muted"}`}
                  data-testid={`lang-${l}`}
                >
                  {l.toUpperCase()}
                </button>
              ))}
            </span>
          </div>
          <hr className="my-1 border-border" />
          <MenuItem icon={<Users size={14} />} onClick={entry(onOpenMembers)} testId="menu-members">
            {tr("account.workspaceMembers")}
          </MenuItem>
          <MenuItem
            icon={<PlayCircle size={14} />}
            onClick={entry(() => emitPageEvent("tastentour"))}
            testId="menu-tour"
          >
            {tr("account.showShortcuts")}
          </MenuItem>
          <MenuItem
            icon={<KeyRound size={14} />}
            onClick={entry(() => {
              emitPageEvent("open-security");
              onOpenSecurity();
            })}
            testId="menu-security"
          >
            {tr("panels.security.menuItem")}
          </MenuItem>
          <MenuItem icon={<LogOut size={14} />} onClick={entry(onSignOut)} testId="sign-out">
            {tr("common.logout")}
          </MenuItem>
        </div>
      )}
    </div>
  );
}
