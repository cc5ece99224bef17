import { useEffect, useState } from "react";
import { fetchDocumentSheet } from "../../lib/api/knowledge";

interface Sheet {
  name?: string;
  headers?: unknown[];
  rows?: unknown[][];
}

/**
 * The side panel's table of a spreadsheet: the first sheet's headers and rows as plain text.
 * (The document preview's spreadsheet grid can take its place once it exists.)
 */
export function SheetTable({ docId, refreshKey }: { docId: number; refreshKey: number }) {
  const [sheet, setSheet] = useState<Sheet | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    setSheet(null);
    setFailed(false);
    fetchDocumentSheet(docId, { bust: true })
      .then((d) => live && setSheet(Array.isArray(d?.sheets) && d.sheets.length ? d.sheets[0] : { headers: [], rows: [] }))
      .catch(() => live && setFailed(true));
    return () => {
      live = false;
    };
  }, [docId, refreshKey]);
  if (failed) return <div className="p-4 text-[13px] text-red-700">Artefakt konnte nicht geladen werden.</div>;
  if (!sheet) return null;
  const cell = (v: unknown) => (v === null || v === undefined ? "" : String(v));
  return (
    <div className="h-full overflow-auto" data-testid="sheet-table">
      <table className="min-w-full border-collapse text-[12px]">
        <thead className="sticky top-0 bg-surface-2">
          <tr>
            {(sheet.headers ?? []).map((h, i) => (
              <th key={i} className="border border-border px-2 py-1 text-left font-semibold">
                {cell(h)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {(sheet.rows ?? []).map((r, i) => (
            <tr key={i}>
              {(Array.isArray(r) ? r : []).map((c, j) => (
                <td key={j} className="border border-border px-2 py-1">
                  {cell(c)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
