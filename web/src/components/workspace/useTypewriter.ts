import { useEffect, type RefObject } from "react";

/**
 * A placeholder that types itself through the given texts: the first shown whole, each completed
 * text stays 1900 ms, is erased at 26 ms a character, and the next is typed at 48–84 ms a character
 * after a 360 ms pause. With reduced motion the first text stands still. The text goes straight
 * into the field's placeholder (no re-render per character), and the cycle rests while the field
 * holds text, when nobody would see it.
 */
export function useTypewriter(texts: string[], field: RefObject<HTMLTextAreaElement | null>, active: boolean): void {
  const key = texts.join("\u0000");
  useEffect(() => {
    const list = key.split("\u0000");
    const show = (text: string) => {
      if (field.current) field.current.placeholder = text;
    };
    show(list[0] ?? "");
    const reduced = typeof window !== "undefined" && !!window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    if (!active || reduced || list.length < 2) return;
    let index = 0;
    let length = list[0].length;
    let timer: ReturnType<typeof setTimeout>;
    const erase = () => {
      length -= 1;
      show(list[index].slice(0, Math.max(0, length)));
      if (length > 0) timer = setTimeout(erase, 26);
      else {
        index = (index + 1) % list.length;
        timer = setTimeout(type, 360);
      }
    };
    const type = () => {
      length += 1;
      show(list[index].slice(0, length));
      if (length < list[index].length) timer = setTimeout(type, 48 + Math.random() * 36);
      else timer = setTimeout(erase, 1900);
    };
    timer = setTimeout(erase, 1900);
    return () => clearTimeout(timer);
  }, [key, field, active]);
}
