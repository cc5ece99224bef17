import { LogOut } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { ToastHost } from "./toast/ToastHost";
import { UpdateBanner } from "./UpdateBanner";

/** Stand-in for the workspace until it is built: who is signed in, and sign-out. */
export function WorkspacePlaceholder({ userId, onSignOut }: { userId: string; onSignOut: () => void }) {
  const tr = useT();
  return (
    <div className="flex min-h-screen flex-1 flex-col bg-surface" data-testid="workspace">
      <ToastHost />
      <header className="flex h-14 items-center justify-between border-b border-border px-4">
        <div className="flex items-center gap-2">
          <img src="/icon-marlix.png" alt="" className="h-7 w-7" />
          <span className="font-semibold">marlix</span>
        </div>
        <div className="flex items-center gap-3 text-sm text-muted">
          <span>
            {tr("account.loggedInAs")} <strong className="text-foreground" data-testid="workspace-user">{userId}</strong>
          </span>
          <button type="button" onClick={onSignOut} className="inline-flex items-center gap-1 rounded-full px-3 py-1 hover:bg-surface-2" data-testid="sign-out">
            <LogOut size={14} />
            {tr("common.logout")}
          </button>
        </div>
      </header>
      <main className="flex flex-1 items-center justify-center p-8 text-muted">
        <img src="/icon-marlix.png" alt="" className="animate-logo-float h-16 w-16 opacity-80" />
      </main>
      <UpdateBanner />
    </div>
  );
}
