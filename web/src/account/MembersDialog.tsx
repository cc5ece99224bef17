// The workspace's members, as a modal card over the window.
import { useEffect, useState } from "react";
import { Loader2, X } from "lucide-react";
import { getWorkspaceMembers, type WorkspaceMember } from "../lib/api";
import { useT } from "../i18n/I18nProvider";
import { useEscape } from "./PanelFrame";
import { activityText, memberName } from "./members";
import { DialogFocus } from "../lib/DialogFocus";

export interface MembersDialogProps {
  open: boolean;
  onClose: () => void;
}

interface Loaded {
  members: WorkspaceMember[];
  count: number;
}

export function MembersDialog({ open, onClose }: MembersDialogProps) {
  const tr = useT();
  const [data, setData] = useState<Loaded | null>(null);
  useEscape(open, onClose);

  useEffect(() => {
    if (!open) return;
    // An answer that arrives after the dialog closed or opened again is dropped.
    let current = true;
    setData(null);
    getWorkspaceMembers()
      .then((r) => {
        const members = Array.isArray(r?.members) ? r.members : [];
        return { members, count: typeof r?.count === "number" ? r.count : members.length };
      })
      .catch(() => ({ members: [], count: 0 }))
      .then((d) => {
        if (current) setData(d);
      });
    return () => {
      current = false;
    };
  }, [open]);

  if (!open) return null;
  const now = Date.now();
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/30 p-4 backdrop-blur-sm"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      data-testid="members-dialog"
    >
      <DialogFocus>
        <div
          role="dialog"
          aria-modal="true"
          aria-label={tr("account.workspaceMembers")}
          tabIndex={-1}
          className="w-full max-w-[448px] rounded-2xl bg-surface p-5 shadow-xl"
        >
          <div className="mb-3 flex items-center justify-between">
            <h2 className="text-sm font-semibold">{tr("account.workspaceMembers")}</h2>
            <button
              type="button"
              onClick={onClose}
              aria-label={tr("common.close")}
              title={tr("common.close")}
              className="rounded-full p-1 text-muted hover:bg-surface-2"
            >
              <X size={16} />
            </button>
          </div>
          {data === null ? (
            <div className="flex justify-center py-8 text-muted" data-testid="members-loading">
              <Loader2 size={18} className="animate-spin motion-reduce:animate-none" aria-hidden />
            </div>
          ) : data.members.length === 0 ? (
            <p className="py-6 text-center text-sm text-muted">{tr("settings.members.empty")}</p>
          ) : (
            <ul className="flex max-h-[60vh] flex-col gap-1 overflow-y-auto">
              {data.members.map((m, i) => {
                const name = memberName(m);
                const email = typeof m.email === "string" ? m.email.trim() : "";
                const activity = activityText(m.last_seen_at, tr, now);
                return (
                  <li
                    key={`${m.user_id ?? email}-${i}`}
                    className="flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-surface-2"
                    data-testid="member-row"
                  >
                    <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-accent-soft text-xs font-semibold text-accent">
                      {(Array.from(name)[0] ?? "?").toUpperCase()}
                    </span>
                    <span className="min-w-0 flex-1">
                      <span className="flex items-center gap-1.5">
                        <span className="truncate text-sm">{name}</span>
                        {m.is_self && (
                          <span className="rounded bg-surface-3 px-1.5 text-[10px] font-medium text-muted">
                            {tr("settings.members.you")}
                          </span>
                        )}
                      </span>
                      {email && email !== name && <span className="block truncate text-xs text-muted">{email}</span>}
                    </span>
                    {activity && <span className="shrink-0 text-xs text-muted">{activity}</span>}
                  </li>
                );
              })}
            </ul>
          )}
          {data !== null && (
            <p className="mt-3 border-t border-border pt-3 text-xs text-muted">
              {tr("settings.members.count", { count: data.count })}
            </p>
          )}
        </div>
      </DialogFocus>
    </div>
  );
}
