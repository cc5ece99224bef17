// Attachments are read into memory as Base64 once, when picked.
import { t } from "../i18n/I18nDictionary";
import { showToast } from "../toast/toast";

export const MAX_ATTACHMENT_BYTES = 47185920;

export interface ComposeAttachment {
  id: string;
  name: string;
  content_type: string;
  data_base64: string;
  size: number;
  reading: boolean;
}

function newId(f: File): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    /* fall through */
  }
  return [f.name, f.size, Math.round(performance.now())].join("-");
}

export function readAsDataUrl(f: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result ?? ""));
    r.onerror = () => reject(r.error ?? new Error("read failed"));
    r.readAsDataURL(f);
  });
}

type Setter = (fn: (list: ComposeAttachment[]) => ComposeAttachment[]) => void;

/** Adds the picked files (too large ones refused) and reads each in the background. */
export function addFiles(files: File[], set: Setter): void {
  for (const f of files) {
    if (f.size > MAX_ATTACHMENT_BYTES) {
      showToast({
        kind: "info",
        text: t("mail.toast.fileTooBig", { name: f.name }),
        body: t("mail.toast.fileTooBigBody", { mb: Math.round(f.size / 1048576) }),
      });
      continue;
    }
    const id = newId(f);
    const a: ComposeAttachment = {
      id,
      name: f.name,
      content_type: f.type || "application/octet-stream",
      data_base64: "",
      size: f.size,
      reading: true,
    };
    set((list) => [...list, a]);
    readAsDataUrl(f).then(
      (url) => {
        const i = url.indexOf(",");
        set((list) =>
          list.map((x) => (x.id === id ? { ...x, data_base64: i >= 0 ? url.slice(i + 1) : "", reading: false } : x)),
        );
      },
      () => {
        set((list) => list.filter((x) => x.id !== id));
        showToast({ kind: "info", text: t("mail.toast.fileReadFailed", { name: f.name }) });
      },
    );
  }
}
