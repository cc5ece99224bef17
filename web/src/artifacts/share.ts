// Sharing a generated page: a public link, copied for the user when the clipboard takes it.
import { t } from "../i18n/I18nDictionary";
import { publishPage } from "../preview/api";
import { copyText } from "../lib/clipboard";
import { showToast } from "../toast/toast";

/**
 * Publishes the page and copies its link. The toast says the link was copied only when it was;
 * otherwise it shows the link itself. Returns the link, or null when publishing failed.
 */
export async function publishAndCopy(docId: number): Promise<string | null> {
  let url: string;
  try {
    const r = await publishPage(docId);
    if (typeof r?.url !== "string" || !r.url) throw new Error("no link");
    url = r.url;
  } catch {
    showToast({ kind: "info", text: t("toast.shareFailed") });
    return null;
  }
  if (await copyText(url)) showToast({ kind: "success", text: t("toast.published") });
  else showLinkToCopy(t("toast.publishedNotCopied"), url);
  return url;
}

/** How long a toast with a link that could not be copied stays (it has a close button). */
const LINK_TOAST_MS = 60_000;

/** Shows a link that could not be copied, whole and selectable, in a card that waits to be closed. */
export function showLinkToCopy(text: string, url: string): void {
  showToast({ kind: "prompt", tag: "link-to-copy", text, body: url }, LINK_TOAST_MS);
}
