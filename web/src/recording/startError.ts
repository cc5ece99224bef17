// A refused recording start as the native side answers it: "<code>: <sentence>". The code is one
// of a few fixed words the page decides on; the sentence is the user's German text. Answers
// without a known code (a refused permission, a folder that cannot be made) carry their text
// alone.
import type { TextKey } from "../i18n/dictionary";

export const START_CODES = ["already recording", "no sound server", "no microphone", "device busy"] as const;
export type StartCode = (typeof START_CODES)[number];

/** The text the user reads for each code, in the page's language. */
export const START_TEXTS: Record<Exclude<StartCode, "already recording">, TextKey> = {
  "no sound server": "toast.rec.startNoSoundServer",
  "no microphone": "toast.rec.startNoMicrophone",
  "device busy": "toast.rec.startDeviceBusy",
};

export interface StartFailure {
  code: StartCode | null;
  /** The answer's text after its code (the whole answer without one). */
  text: string;
}

export function startFailure(message: string): StartFailure {
  for (const code of START_CODES) {
    if (message === code) return { code, text: "" };
    if (message.startsWith(code + ": ")) return { code, text: message.slice(code.length + 2) };
  }
  return { code: null, text: message };
}
