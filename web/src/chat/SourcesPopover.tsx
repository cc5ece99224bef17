import { useEffect, useMemo, useRef, useState } from "react";
import { FileSpreadsheet, FileText, Globe, Mic } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { settings } from "../lib/config";
import { plainSnippet } from "./answerText";
import {
  hostOf,
  isWebSource,
  kindLabel,
  mergeSources,
  sourceRowTarget,
  sourceTitle,
  type MergedSource,
} from "./sources";
import type { ChatSource } from "./types";
import { openSource } from "./SourceBadge";

const APP_LOGOS: Record<string, string> = {
  teams: "/apps/teams.png",
  teams_channel: "/apps/teams.png",
  outlook: "/apps/outlook.png",
  outlook_attachments: "/apps/outlook.png",
  calendar: "/apps/outlook.png",
  slack: "/apps/slack.png",
  notion: "/apps/notion.png",
  google_drive: "/apps/gdrive.png",
  gdrive: "/apps/gdrive.png",
  sharepoint: "/apps/sharepoint.png",
  dropbox: "/logos/dropbox.svg",
};

/** A web source's favicon; the globe stands in when it cannot be loaded. */
function Favicon({ host, size }: { host: string; size: number }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <Globe size={size} data-testid="favicon-fallback" />;
  const url = `${settings.faviconService}/s2/favicons?domain=${encodeURIComponent(host)}&sz=64`;
  return (
    <img
      src={url}
      alt=""
      style={{ width: size, height: size }}
      className="rounded-[4px] bg-white object-contain"
      onError={() => setFailed(true)}
    />
  );
}

export function SourceIcon({ source, size = 18 }: { source: ChatSource; size?: number }) {
  const box = { width: size, height: size };
  const logo = APP_LOGOS[source.source_kind];
  if (logo) return <img src={logo} alt="" style={box} className="rounded-[4px] bg-white object-contain" />;
  if (isWebSource(source)) {
    const host = hostOf(source.path) || hostOf(source.permalink);
    if (!host) return <Globe size={size} />;
    return <Favicon host={host} size={size} />;
  }
  if (source.source_kind === "recording") return <Mic size={size} />;
  if (/\.(xlsx|xls|csv)$/i.test(source.filename)) return <FileSpreadsheet size={size} />;
  return <FileText size={size} />;
}

function SourceRow({ source }: { source: MergedSource }) {
  const tr = useT();
  const kind = isWebSource(source)
    ? hostOf(source.path) || hostOf(source.permalink) || tr("chat.sources.source")
    : kindLabel(source.source_kind, tr("chat.sources.source"));
  const target = sourceRowTarget(source);
  return (
    <button
      type="button"
      onClick={() => openSource(target)}
      className="flex w-full items-start gap-2.5 rounded-xl px-2.5 py-2 text-left hover:bg-surface-2"
      data-testid="source-row"
    >
      <SourceIcon source={source} />
      <span className="min-w-0 flex-1">
        <span className="flex items-center gap-1.5 text-[11px] text-muted">
          <span>{kind}</span>
          {source.benutzt && (
            <span className="rounded-full bg-green-100 px-1.5 text-green-800 dark:bg-green-900 dark:text-green-200">
              {tr("chat.sources.used")}
              {(source.stellen ?? 0) > 1 ? " · " + tr("chat.sources.passages", { count: source.stellen! }) : ""}
            </span>
          )}
        </span>
        <span className="block truncate text-[13px] font-medium" data-testid="source-title">
          {sourceTitle(source, tr)}
        </span>
        {source.chunk_snippet && (
          <span className="line-clamp-2 text-[12px] text-muted">{plainSnippet(source.chunk_snippet)}</span>
        )}
      </span>
    </button>
  );
}

export function SourcesPopover({ sources }: { sources: ChatSource[] }) {
  const tr = useT();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const merged = useMemo(() => mergeSources(sources, (s) => sourceTitle(s, tr)), [sources, tr]);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", down);
    window.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      window.removeEventListener("keydown", key);
    };
  }, [open]);

  if (merged.length === 0) return null;
  const firstUnused = merged.findIndex((m, i) => !m.benutzt && i > 0 && merged[i - 1].benutzt);
  return (
    <div className="relative" ref={ref}>
      <button
        type="button"
        onClick={() => setOpen((o) => !o)}
        className="inline-flex items-center gap-2 rounded-full px-2 py-1 text-[12px] text-muted hover:bg-surface-2"
        data-testid="sources-button"
      >
        <span className="flex -space-x-1.5">
          {merged.slice(0, 4).map((m, i) => (
            <span key={i} className="rounded-full ring-2 ring-surface">
              <SourceIcon source={m} size={16} />
            </span>
          ))}
        </span>
        {merged.length > 4 && <span>+{merged.length - 4}</span>}
        <span>{tr("chat.sources.label")}</span>
      </button>
      {open && (
        <div
          className="absolute bottom-9 left-0 z-30 w-[360px] rounded-2xl border border-border bg-surface p-2 shadow-xl"
          data-testid="sources-popover"
        >
          <div className="px-2.5 pb-1 pt-1 text-[12px] font-semibold">{tr("chat.sources.label")}</div>
          <div className="max-h-[360px] overflow-y-auto">
            {merged.map((m, i) => (
              <div key={i}>
                {i === firstUnused && (
                  <div className="mx-2.5 my-1 border-t border-border pt-1 text-[11px] text-muted">
                    {tr("chat.sources.alsoSearched")}
                  </div>
                )}
                <SourceRow source={m} />
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
