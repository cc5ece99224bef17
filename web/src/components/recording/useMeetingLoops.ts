// Placeholder: the owning area replaces this file. The export name and the props below are the
// contract with the workspace, which mounts it; add optional props freely, change required ones
// only together with the call site.
/**
 * The main window's meeting reminder loop and prompt-action poll; the workspace calls it once
 * while it is mounted.
 */
export function useMeetingLoops(_userEmail: string): void {}
