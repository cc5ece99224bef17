import { useEffect, useState, type RefObject } from "react";
import { onSlowTick } from "../styles/slowMotion";

const HOLD_MS = 1900;
const ERASE_MS = 26;
const PAUSE_MS = 360;
/** 48 ms a character plus, on average, half of the random 0–36 ms. */
const TYPE_MS = 66;

/**
 * The placeholder at `ms` into the cycle: the first text stands whole, each completed text stays
 * 1900 ms, is erased at 26 ms a character, and after 360 ms the next (cyclically) is typed.
 */
export function typewriterText(texts: string[], ms: number): string {
  if (texts.length === 0) return "";
  const length = (i: number) => Array.from(texts[i]).length;
  let cycle = 0;
  for (let i = 0; i < texts.length; i++)
    cycle += HOLD_MS + length(i) * ERASE_MS + PAUSE_MS + length((i + 1) % texts.length) * TYPE_MS;
  let t = cycle > 0 ? ms % cycle : 0;
  for (let i = 0; ; i = (i + 1) % texts.length) {
    const chars = Array.from(texts[i]);
    const next = Array.from(texts[(i + 1) % texts.length]);
    if (t < HOLD_MS) return texts[i];
    t -= HOLD_MS;
    if (t < chars.length * ERASE_MS) return chars.slice(0, chars.length - 1 - Math.floor(t / ERASE_MS)).join("");
    t -= chars.length * ERASE_MS;
    if (t < PAUSE_MS) return "";
    t -= PAUSE_MS;
    if (t < next.length * TYPE_MS) return next.slice(0, 1 + Math.floor(t / TYPE_MS)).join("");
    t -= next.length * TYPE_MS;
  }
}

/** Whether the window is shown and has the focus (someone may be looking at it). */
function useAttended(): boolean {
  const read = () => typeof document !== "undefined" && document.visibilityState === "visible" && document.hasFocus();
  const [attended, setAttended] = useState(read);
  useEffect(() => {
    const update = () => setAttended(read());
    window.addEventListener("focus", update);
    window.addEventListener("blur", update);
    document.addEventListener("visibilitychange", update);
    return () => {
      window.removeEventListener("focus", update);
      window.removeEventListener("blur", update);
      document.removeEventListener("visibilitychange", update);
    };
  }, []);
  return attended;
}

/**
 * A placeholder that types itself through the given texts. It steps on the pages' slow clock
 * (a software-rendered window repaints whole for every change, see styles/slowMotion.ts), writes
 * straight into the field, and rests on the first text while the field holds text, while the
 * window is hidden or in the background, when the platform asks for reduced motion, and while the
 * slow clock rests for want of input.
 */
export function useTypewriter(texts: string[], field: RefObject<HTMLTextAreaElement | null>, active: boolean): void {
  const key = texts.join("\u0000");
  const attended = useAttended();
  const running = active && attended;
  useEffect(() => {
    const list = key.split("\u0000");
    const show = (text: string) => {
      if (field.current && field.current.placeholder !== text) field.current.placeholder = text;
    };
    show(list[0] ?? "");
    if (!running || list.length < 2) return;
    let begin: number | null = null;
    return onSlowTick(
      (seconds) => {
        begin ??= seconds;
        show(typewriterText(list, (seconds - begin) * 1000));
      },
      () => {
        // At rest the first text stands whole; the cycle starts again at the next input.
        begin = null;
        show(list[0] ?? "");
      },
    );
  }, [key, field, running]);
}
