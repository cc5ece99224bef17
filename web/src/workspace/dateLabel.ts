import type { Translate } from "../i18n/I18nDictionary";

/** The date pill's text for a turn created at `ms`. */
export function dateLabel(ms: number, now: Date, locale: string, tr: Translate): string {
  const d = new Date(ms);
  const day = (x: Date) => `${x.getFullYear()}-${x.getMonth()}-${x.getDate()}`;
  if (day(d) === day(now)) return tr("chat.msg.today");
  const y = new Date(now);
  y.setDate(now.getDate() - 1);
  if (day(d) === day(y)) return tr("chat.msg.yesterday");
  const opts: Intl.DateTimeFormatOptions = { day: "numeric", month: "long" };
  if (d.getFullYear() !== now.getFullYear()) opts.year = "numeric";
  return d.toLocaleDateString(locale, opts);
}
