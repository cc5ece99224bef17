import { useLocale, useT } from "../i18n/I18nProvider";
import { formatDocTime, type RawDocument } from "./documentKind";
import { PreviewMarkdown } from "./PreviewMarkdown";

function recipients(v: string | string[] | undefined): string {
  if (Array.isArray(v)) return v.filter(Boolean).join(", ");
  return v ?? "";
}

/** The sender's name followed by the address in angle brackets when they differ. */
export function senderLine(name: string | undefined, address: string | undefined): string {
  const n = name || address || "";
  return address && address !== n ? `${n} <${address}>` : n;
}

export function EmailView({ doc }: { doc: RawDocument }) {
  const tr = useT();
  const locale = useLocale();
  const m = doc.metadata ?? {};
  const rows: [string, string][] = [
    [tr("panels.preview.from"), senderLine(m.sender_name, m.sender)],
    [tr("panels.preview.to"), recipients(m.to)],
    ["Cc", recipients(m.cc)],
    [tr("panels.preview.date"), formatDocTime(m.timestamp, locale)],
  ];
  return (
    <div className="p-5" data-testid="email-view">
      <h2 className="text-lg font-semibold text-white">{m.subject || doc.filename || "(kein Betreff)"}</h2>
      <dl className="mt-3 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 rounded-xl bg-white/5 p-3 text-sm">
        {rows
          .filter(([, v]) => v)
          .map(([k, v]) => (
            <div key={k} className="contents">
              <dt className="text-zinc-400">{k}</dt>
              <dd className="min-w-0 break-words text-zinc-100">{v}</dd>
            </div>
          ))}
      </dl>
      <PreviewMarkdown text={doc.content ?? ""} className="mt-4" />
    </div>
  );
}
