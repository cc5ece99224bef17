import { useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";

/** The model's reasoning as it streams, with the seconds since it started. */
export function ThinkingTrace({ text, startedAt }: { text: string; startedAt?: number }) {
  const [start] = useState(() => startedAt ?? Date.now());
  const [now, setNow] = useState(() => Date.now());
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [text]);
  return (
    <div className="flex gap-2 text-[13px] text-muted" data-testid="thinking-trace">
      <Loader2 size={13} className="mt-1 shrink-0 animate-spin" />
      <div className="min-w-0 flex-1">
        <div ref={box} className="max-h-[4.2em] overflow-hidden italic leading-[1.4em]">
          {text}
        </div>
        <div className="mt-0.5 text-[11px]">{Math.max(0, Math.floor((now - start) / 1000))}s</div>
      </div>
    </div>
  );
}
