// A spreadsheet as a grid with column letters, row numbers and the sheet's own fills.
import { useEffect, useState } from "react";
import { Download, FileSpreadsheet } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { fetchDocumentSheet } from "./api";
import { openExternal } from "../lib/api/links";
import { DownloadWait } from "./DownloadWait";
import { cellStyle, columnName } from "./sheet";

export interface SheetTable {
  name?: string;
  headers?: string[];
  rows?: string[][];
  header_fills?: (string | null)[];
  row_fills?: (string | null)[][];
  truncated?: boolean;
}

interface Props {
  docId: number;
  filename?: string;
  originalUrl?: string;
  hideHeader?: boolean;
  refreshKey?: unknown;
}

export function ExcelTablePreview({ docId, filename, originalUrl, hideHeader = false, refreshKey }: Props) {
  const tr = useT();
  const [sheets, setSheets] = useState<SheetTable[] | null | "failed">(null);
  const [active, setActive] = useState(0);

  useEffect(() => {
    let live = true;
    setSheets(null);
    setActive(0);
    fetchDocumentSheet(docId, { bust: true })
      .then((j) => live && setSheets(Array.isArray(j?.sheets) && j.sheets.length > 0 ? j.sheets : "failed"))
      .catch(() => live && setSheets("failed"));
    return () => {
      live = false;
    };
  }, [docId, refreshKey]);

  const header = !hideHeader && (
    <div className="flex items-center gap-2 border-b border-white/10 px-4 py-2 text-sm">
      <FileSpreadsheet size={16} className="text-emerald-400" />
      <span className="min-w-0 flex-1 truncate font-medium text-white">{filename || "Tabelle"}</span>
      {originalUrl && (
        <button
          type="button"
          className="inline-flex items-center gap-1 rounded-full bg-white/10 px-3 py-1 text-xs hover:bg-white/20"
          onClick={() => void openExternal(originalUrl)}
        >
          <Download size={12} />
          {tr("panels.preview.downloadXlsx")}
        </button>
      )}
    </div>
  );

  let body: React.ReactNode;
  if (sheets === null) body = <DownloadWait />;
  else if (sheets === "failed")
    body = <p className="p-6 text-center text-sm text-zinc-400">{tr("panels.preview.previewUnavailable")}</p>;
  else {
    const sheet = sheets[Math.min(active, sheets.length - 1)];
    const headers = sheet.headers ?? [];
    const rows = sheet.rows ?? [];
    const cols = rows.reduce((n, r) => Math.max(n, r.length), Math.max(headers.length, 1));
    const first = headers.length > 0 ? 2 : 1;
    const stickyNum = "sticky left-0 z-10 bg-zinc-800 px-2 text-right text-zinc-500";
    body = (
      <>
        {sheets.length > 1 && (
          <div className="flex gap-1 overflow-x-auto border-b border-white/10 px-2 py-1" role="tablist">
            {sheets.map((s, i) => (
              <button
                key={i}
                type="button"
                role="tab"
                aria-selected={i === active}
                onClick={() => setActive(i)}
                className={`rounded-md px-3 py-1 text-xs ${i === active ? "bg-white/15 text-white" : "text-zinc-400 hover:bg-white/5"}`}
              >
                {s.name || `Sheet ${i + 1}`}
              </button>
            ))}
          </div>
        )}
        <div className="overflow-auto" data-testid="sheet-grid">
          <table className="border-collapse text-xs text-zinc-200">
            <thead className="sticky top-0 z-20">
              <tr className="bg-zinc-800 text-zinc-500">
                <th className="sticky left-0 z-30 bg-zinc-800 px-2" />
                {Array.from({ length: cols }, (_, c) => (
                  <th key={c} className="border border-white/10 px-2 py-1 font-medium">
                    {columnName(c + 1)}
                  </th>
                ))}
              </tr>
              {headers.length > 0 && (
                <tr className="bg-zinc-900 font-semibold">
                  <td className={stickyNum}>1</td>
                  {Array.from({ length: cols }, (_, c) => (
                    <td key={c} className="border border-white/10 px-2 py-1" style={cellStyle(sheet.header_fills?.[c])}>
                      {headers[c] ?? ""}
                    </td>
                  ))}
                </tr>
              )}
            </thead>
            <tbody>
              {rows.map((row, r) => (
                <tr key={r}>
                  <td className={stickyNum}>{r + first}</td>
                  {Array.from({ length: cols }, (_, c) => (
                    <td
                      key={c}
                      className="whitespace-nowrap border border-white/10 px-2 py-1"
                      style={cellStyle(sheet.row_fills?.[r]?.[c])}
                    >
                      {row[c] ?? ""}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        {sheet.truncated && <p className="px-4 py-2 text-xs text-zinc-400">{tr("panels.preview.truncated")}</p>}
      </>
    );
  }
  return (
    <div className="flex min-h-0 flex-col" data-testid="sheet-preview">
      {header}
      {body}
    </div>
  );
}
