// Page-wide drag, drop and paste: files dropped outside a drop zone or pasted outside other
// text fields become composer attachments; drop zones index their files themselves.
import { useEffect, useState } from "react";

export const DROPZONE_ATTR = "data-marlix-dropzone";
const DRAG_CLEAR_MS = 140;

function insideDropZone(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(`[${DROPZONE_ATTR}]`) !== null;
}

/** Whether a drag may carry files: it names files, or it is not plain text or markup. */
function draggingFiles(dt: DataTransfer | null): boolean {
  if (!dt) return false;
  const types = Array.from(dt.types ?? []);
  return types.includes("Files") || (!types.includes("text/plain") && !types.includes("text/html"));
}

function isOtherTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.closest("[data-chat-input]")) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

/** Installs the listeners; answers whether files are being dragged over the page. */
export function usePageFileRouting(addFiles: (files: File[]) => void): boolean {
  const [dragActive, setDragActive] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const clear = () => {
      if (timer) clearTimeout(timer);
      timer = null;
    };
    const onDragOver = (e: DragEvent) => {
      if (!draggingFiles(e.dataTransfer)) return;
      e.preventDefault();
      if (!insideDropZone(e.target)) setDragActive(true);
      clear();
      timer = setTimeout(() => setDragActive(false), DRAG_CLEAR_MS);
    };
    const onDrop = (e: DragEvent) => {
      clear();
      setDragActive(false);
      if (insideDropZone(e.target)) return;
      const files = Array.from(e.dataTransfer?.files ?? []);
      if (files.length === 0) return;
      e.preventDefault();
      addFiles(files);
    };
    const onPaste = (e: ClipboardEvent) => {
      if (isOtherTextField(e.target)) return;
      const files = Array.from(e.clipboardData?.files ?? []);
      if (files.length === 0) return;
      e.preventDefault();
      addFiles(files);
    };
    document.addEventListener("dragover", onDragOver);
    document.addEventListener("drop", onDrop);
    document.addEventListener("paste", onPaste);
    return () => {
      clear();
      document.removeEventListener("dragover", onDragOver);
      document.removeEventListener("drop", onDrop);
      document.removeEventListener("paste", onPaste);
    };
  }, [addFiles]);
  return dragActive;
}
