import { useEffect, useRef, useState, type RefObject } from "react";
import { Home, LayoutGrid, Mail, Menu, Mic } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { isDesktopApp } from "../lib/api/core";
import { windowService } from "../shell/services";
import { AccountMenu } from "../account/AccountMenu";
import { RecordingControl } from "../recording/RecordingControl";
import { useMediaQuery } from "../lib/useMediaQuery";

export interface HeaderBarProps {
  email: string;
  invitesOpen: boolean;
  appsOpen: boolean;
  /** The badge text of the invite button, or none. */
  inviteBadge: string | null;
  onInvite: () => void;
  onHome: () => void;
  onApps: () => void;
  onSignOut: () => void;
  onOpenMembers: () => void;
  onOpenSecurity: () => void;
  inviteRef: RefObject<HTMLButtonElement | null>;
  homeRef: RefObject<HTMLButtonElement | null>;
  appsRef: RefObject<HTMLButtonElement | null>;
  recordRef: RefObject<HTMLElement | null>;
  accountRef: RefObject<HTMLElement | null>;
}

const iconButton =
  "inline-flex h-8 items-center gap-1.5 rounded-full px-3 text-[13px] text-foreground/80 transition-colors hover:bg-surface-2";

/** Shows and focuses the recording window, or creates it. */
async function openRecordingWindow(title: string): Promise<void> {
  try {
    if (await windowService.exists("recording")) {
      await windowService.show("recording");
      await windowService.focus("recording");
      return;
    }
    await windowService.create({
      label: "recording",
      url: "/recording",
      title,
      width: 420,
      height: 560,
      resizable: true,
      focus: true,
    });
  } catch (e) {
    console.error("recording window open failed", e);
  }
}

/** The 44-pixel bar at the top of the workspace; the window is moved by its empty parts. */
export function HeaderBar(p: HeaderBarProps) {
  const tr = useT();
  const wide = !useMediaQuery("(max-width: 539px)");
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menuOpen]);

  return (
    <header
      className="sticky top-0 z-30 flex h-11 shrink-0 items-center gap-2 pl-[88px] pr-3"
      data-marlix-drag-region=""
      data-testid="header-bar"
    >
      <button
        ref={p.inviteRef}
        type="button"
        onClick={p.onInvite}
        className={`${iconButton} relative ${p.invitesOpen ? "bg-surface-2 text-foreground" : ""}`}
        data-testid="header-invite"
      >
        <Mail size={15} />
        <span>{tr("chat.header.invite")}</span>
        {p.inviteBadge && (
          <span
            className="ml-0.5 rounded-full bg-blue-600 px-1.5 text-[11px] font-semibold text-white"
            data-testid="invite-badge"
          >
            {p.inviteBadge}
          </span>
        )}
      </button>
      <div className="h-full flex-1" data-marlix-drag-region="" />
      {wide ? (
        <div className="flex items-center gap-1">
          <button ref={p.homeRef} type="button" onClick={p.onHome} className={iconButton} data-testid="header-home">
            <Home size={15} />
            <span>{tr("chat.header.home")}</span>
          </button>
          <button
            ref={p.appsRef}
            type="button"
            onClick={p.onApps}
            className={`${iconButton} ${p.appsOpen ? "bg-surface-2 text-foreground" : ""}`}
            data-testid="header-apps"
          >
            <LayoutGrid size={15} />
            <span>{tr("chat.header.connectApps")}</span>
          </button>
          <RecordingControl buttonRef={p.recordRef} />
          <AccountMenu
            email={p.email}
            tourRef={p.accountRef}
            onSignOut={p.onSignOut}
            onOpenMembers={p.onOpenMembers}
            onOpenSecurity={p.onOpenSecurity}
          />
        </div>
      ) : (
        <div className="relative flex items-center gap-1" ref={menuRef}>
          <RecordingControl runningOnly />
          <button
            type="button"
            className={iconButton}
            aria-label={tr("chat.header.menu")}
            onClick={() => setMenuOpen((o) => !o)}
          >
            <Menu size={16} />
          </button>
          {menuOpen && (
            <div className="absolute right-0 top-10 z-40 w-56 rounded-2xl border border-border bg-surface p-2 shadow-xl">
              {isDesktopApp && (
                <button
                  type="button"
                  className="flex w-full items-center gap-2 rounded-xl px-3 py-2 text-left text-sm hover:bg-surface-2"
                  onClick={() => {
                    setMenuOpen(false);
                    void openRecordingWindow(tr("chat.recording.windowTitle"));
                  }}
                >
                  <Mic size={15} />
                  {tr("chat.recording.start")}
                </button>
              )}
              <div className="mt-1 flex items-center gap-2 border-t border-border px-3 pt-2 text-sm">
                <span className="inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-surface-2 font-semibold">
                  {p.email.charAt(0).toUpperCase()}
                </span>
                <span className="min-w-0 flex-1 truncate text-muted">{p.email}</span>
              </div>
              <button
                type="button"
                className="mt-1 w-full rounded-xl px-3 py-2 text-left text-sm hover:bg-surface-2"
                data-testid="sign-out"
                onClick={p.onSignOut}
              >
                Abmelden
              </button>
            </div>
          )}
        </div>
      )}
    </header>
  );
}
