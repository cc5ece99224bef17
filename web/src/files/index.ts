// What the workspace takes from the files area: the panel, the composer's attachments and
// chips, the page-wide drop and paste routing, and the drop zone's handler and status.
import { useMemo } from "react";
import { dropZoneStatus, indexDroppedFiles } from "./fileStore";
import { useFileStore } from "./FilesPanel";

export { FilesPanel, useFileStore } from "./FilesPanel";
export { AttachButton } from "./AttachButton";
export { AttachmentChips, AttachmentChip } from "./AttachmentChips";
export { SentAttachment, type SentAttachmentProps } from "./SentAttachment";
export { ProgressRing } from "./ProgressRing";
export { useAttachments, type Attachments, type SentAttachmentInfo } from "./useAttachments";
export { usePageFileRouting, DROPZONE_ATTR } from "./usePageFileRouting";
export { indexDroppedFiles } from "./fileStore";

/** The drop zone card's handler, its count of files in progress and its phase. */
export function useDropZone() {
  const s = useFileStore();
  const { count, phase } = useMemo(() => dropZoneStatus(s), [s]);
  return { onDropFiles: indexDroppedFiles, count, phase };
}
