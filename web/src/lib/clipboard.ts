// Writing to the system clipboard; a refusal (no permission, no user gesture left) is an answer.

/** Copies the text; true only when the clipboard took it. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
