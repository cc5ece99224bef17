import { Loader2, Search } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { statusLineText } from "./statusLine";

export function StatusLine({
  phase,
  muted = false,
  handoff = false,
}: {
  phase: string;
  muted?: boolean;
  handoff?: boolean;
}) {
  const tr = useT();
  return (
    <div
      className={`flex flex-col gap-1 text-[13px] ${muted ? "text-muted/70" : "text-muted"}`}
      data-testid="status-line"
    >
      <div className="flex items-center gap-2">
        <Loader2 size={13} className="animate-spin" />
        <span>{statusLineText(phase, tr)}</span>
      </div>
      {handoff && (
        <div className="flex items-center gap-2">
          <Search size={13} />
          <span>{tr("chat.status.agentHandoff")}</span>
        </div>
      )}
    </div>
  );
}
