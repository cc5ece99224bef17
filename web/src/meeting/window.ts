// Closing a companion window: the window shell's own close, else the page's.
import { currentWindowLabel, windowService } from "../shell";

export async function closeOwnWindow(): Promise<void> {
  const label = currentWindowLabel();
  if (label) {
    try {
      await windowService.close(label);
      return;
    } catch {
      /* fall back to the page's close */
    }
  }
  try {
    window.close();
  } catch {
    /* nothing else to try */
  }
}
