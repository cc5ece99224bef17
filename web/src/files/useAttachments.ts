// The composer's attachment list: adding with the limits, one upload per attachment, the
// status stream while the server extracts, and what a sent message takes along.
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../i18n/I18nDictionary";
import { showToast } from "../toast/toast";
import { newAttachments, sendableAttachments, type AttachedFile } from "./attachments";
import type { SentAttachmentProps } from "./SentAttachment";
import { uploadAttachment, watchAttachStatus, type AttachPatch } from "./upload";

/** What a sent message keeps of an attachment. */
export type SentAttachmentInfo = SentAttachmentProps;

export interface Attachments {
  attachments: AttachedFile[];
  addFiles: (files: File[] | FileList | null | undefined) => void;
  remove: (id: string) => void;
  /** True while any attachment is still uploading (sending waits for it). */
  uploading: boolean;
  /** The attachments that go with a message (their document ids travel with it), taken out of the
   *  list; files still uploading stay in the composer. */
  takeForSend: () => SentAttachmentInfo[];
}

export function useAttachments(): Attachments {
  const [list, setList] = useState<AttachedFile[]>([]);
  const listRef = useRef(list);
  listRef.current = list;
  const started = useRef(new Set<string>());
  const streams = useRef(new Map<string, () => void>());

  const patch = useCallback((id: string, p: Partial<AttachedFile>) => {
    setList((cur) => (cur.some((a) => a.id === id) ? cur.map((a) => (a.id === id ? { ...a, ...p } : a)) : cur));
  }, []);

  const follow = useCallback(
    (a: AttachedFile, docId: number) => {
      const close = watchAttachStatus(docId, (u) => {
        const before = listRef.current.find((x) => x.id === a.id);
        if (!before) return;
        const p: Partial<AttachedFile> = { status: u.status, tokens_est: u.tokens ?? before.tokens_est };
        p.errorMessage = u.status === "error" ? u.errorMessage : undefined;
        listRef.current = listRef.current.map((x) => (x.id === a.id ? { ...x, ...p } : x));
        patch(a.id, p);
        if (u.status === "ready" && before.status !== "ready") {
          showToast(
            { kind: "success", text: t("toast.file.ready", { name: a.filename }), body: t("toast.file.readyBody") },
            3000,
          );
        } else if (u.status === "error" && before.status !== "error") {
          showToast({ kind: "info", text: t("toast.file.failed", { name: a.filename }) }, 4000);
        }
      });
      streams.current.set(a.id, close);
    },
    [patch],
  );

  useEffect(() => {
    const ids = new Set(list.map((a) => a.id));
    for (const id of [...started.current]) {
      if (!ids.has(id)) {
        started.current.delete(id);
        streams.current.get(id)?.();
        streams.current.delete(id);
      }
    }
    for (const a of list) {
      if (a.status !== "uploading" || started.current.has(a.id)) continue;
      started.current.add(a.id);
      // A removed attachment's upload runs to its end unseen.
      void uploadAttachment(a.file, (share) => patch(a.id, { uploadProgress: share })).done.then(
        (res: AttachPatch | null) => {
          if (!res || !started.current.has(a.id)) return;
          patch(a.id, res);
          if (typeof res.doc_id === "number" && (res.status === "extracting" || res.status === "extracting_heavy"))
            follow(a, res.doc_id);
        },
      );
    }
  }, [list, patch, follow]);

  useEffect(
    () => () => {
      for (const close of streams.current.values()) close();
      streams.current.clear();
    },
    [],
  );

  const addFiles = useCallback((files: File[] | FileList | null | undefined) => {
    const batch = Array.from(files ?? []);
    if (batch.length === 0) return;
    setList((cur) => {
      const added = newAttachments(cur.length, batch);
      return added.length ? [...cur, ...added] : cur;
    });
  }, []);

  const remove = useCallback((id: string) => setList((cur) => cur.filter((a) => a.id !== id)), []);

  const takeForSend = useCallback(() => {
    const sent = sendableAttachments(listRef.current);
    // Files still uploading stay for a later message; refused ones were shown as such and go.
    const stays = (a: AttachedFile) => a.status === "uploading";
    listRef.current = listRef.current.filter(stays);
    setList((cur) => cur.filter(stays));
    return sent.map((a) => ({ doc_id: a.doc_id as number, filename: a.filename, mime: a.mime, size: a.size }));
  }, []);

  return { attachments: list, addFiles, remove, uploading: list.some((a) => a.status === "uploading"), takeForSend };
}
