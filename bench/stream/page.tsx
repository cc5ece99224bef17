// Streams a long answer into the chat's answer renderer the way the token pump does (a few
// characters every frame) and measures how the main thread answers meanwhile: a timer every 10 ms
// records the pauses between its runs, the keys the driver presses all along how long each one
// waited for the page (its handler's time against the event's own time stamp) and the longest gap
// between two. Two renderers: "blocks" is the answer renderer as it is; "whole" parses and cleans
// the whole text again at each change, as the answers were drawn before.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import ReactMarkdown from "react-markdown";
import rehypeRaw from "rehype-raw";
import remarkGfm from "remark-gfm";
import { AnswerContent, answerComponents } from "../../web/src/chat/AnswerContent";
import { prepareAnswerText } from "../../web/src/chat/answerText";
import { answerUrlTransform, rehypePurify } from "../../web/src/chat/sanitize";

type Mode = "blocks" | "whole";
/** What the answer holds: "sections" (as the assistant writes them), a list nested by
 *  indentation line after line, a run of closing brackets, opening and closing runs around a
 *  word, or bracket pairs. */
type Shape = "sections" | "nested" | "closers" | "runs" | "pairs";

interface Result {
  mode: Mode;
  chars: number;
  ms: number;
  frames: number;
  /** Pauses of the main thread: the longest, and how many were longer than 50 ms. */
  longestPauseMs: number;
  pausesOver50: number;
  /** Where each of those fell: the characters shown then and the pause's length. */
  pauseAt: string[];
  /** Keys that reached the page, the longest wait of one beyond the quickest one's, and the
   *  longest gap between two. */
  keys: number;
  keyDelayMs: number;
  keyGapMs: number;
}

declare global {
  interface Window {
    streamAnswer: (mode: Mode, chars: number, perFrame: number, shape?: Shape) => Promise<Result>;
  }
}

/** An answer as the assistant writes them: sections with headings, paragraphs with citations and
 *  emphasis, lists, a table and a code block, repeated to the size asked for. */
function sampleAnswer(chars: number): string {
  const parts: string[] = [];
  for (let i = 0; parts.join("").length < chars; i++) {
    parts.push(
      `## Abschnitt ${i + 1}: Umsatz und Planung\n\n` +
        `Der Umsatz im Quartal stieg um **${i + 3} %** gegenüber dem Vorjahr [${(i % 9) + 1}]. Die Planung für das nächste Jahr sieht ` +
        `vor, dass die Teams *Vertrieb* und *Service* enger zusammenarbeiten; Details stehen im [Bericht](source:${(i % 9) + 1}).\n\n` +
        `- Neukunden: ${40 + i}, davon ${12 + i} aus Empfehlungen\n- Kündigungen: ${i % 5}\n- Offene Angebote: ${7 + (i % 4)}\n\n` +
        `| Monat | Umsatz | Marge |\n|---|---:|---:|\n| Januar | ${100 + i} | 21 % |\n| Februar | ${110 + i} | 23 % |\n| März | ${120 + i} | 22 % |\n\n` +
        "```python\n" + `def marge(umsatz, kosten):\n    return (umsatz - kosten) / umsatz  # Abschnitt ${i + 1}\n` + "```\n\n",
    );
  }
  return parts.join("").slice(0, chars);
}

/** An answer of the shape asked for, about `chars` long. */
function shapedAnswer(shape: Shape, chars: number): string {
  if (shape === "sections") return sampleAnswer(chars);
  if (shape === "closers") return "x" + "]".repeat(chars - 1);
  if (shape === "runs") return "[".repeat(chars / 2) + "x" + "]".repeat(chars / 2);
  if (shape === "pairs") return "[x]".repeat(chars / 3);
  const lines: string[] = [];
  for (let i = 0, n = 0; n < chars; i++) {
    lines.push(" ".repeat(2 * i) + "- Punkt");
    n += 2 * i + 8;
  }
  return lines.join("\n");
}

function Whole({ content }: { content: string }) {
  return (
    <div className="markdown">
      <ReactMarkdown remarkPlugins={[remarkGfm]} rehypePlugins={[rehypeRaw, rehypePurify]} urlTransform={answerUrlTransform} components={answerComponents(undefined)}>
        {prepareAnswerText(content)}
      </ReactMarkdown>
    </div>
  );
}

function Stream({ answer, mode, perFrame, done }: { answer: string; mode: Mode; perFrame: number; done: (frames: number) => void }) {
  const [shown, setShown] = useState(0);
  useEffect(() => {
    let frames = 0;
    let at = 0;
    let handle = 0;
    const step = () => {
      frames++;
      at = Math.min(answer.length, at + perFrame);
      setShown(at);
      progress.chars = at;
      if (at < answer.length) handle = requestAnimationFrame(step);
      else setTimeout(() => done(frames), 200);
    };
    handle = requestAnimationFrame(step);
    return () => cancelAnimationFrame(handle);
  }, [answer, perFrame, done]);
  const content = answer.slice(0, shown);
  return mode === "whole" ? <Whole content={content} /> : <AnswerContent content={content} />;
}

const root = createRoot(document.getElementById("root")!);
/** How much of the answer the stream has handed over. */
const progress = { chars: 0 };

window.streamAnswer = (mode, chars, perFrame, shape = "sections") =>
  new Promise<Result>((resolve) => {
    const answer = shapedAnswer(shape, chars);
    let last = performance.now();
    let longestPauseMs = 0;
    let pausesOver50 = 0;
    const pauseAt: string[] = [];
    const timer = setInterval(() => {
      const now = performance.now();
      const gap = now - last - 10;
      if (gap > longestPauseMs) longestPauseMs = gap;
      if (gap > 50) {
        pausesOver50++;
        pauseAt.push(`${progress.chars}:${gap.toFixed(0)}`);
      }
      last = now;
    }, 10);
    let keys = 0;
    let keyGapMs = 0;
    let lastKey = 0;
    // A key's wait: its handler's time less its time stamp, over the quickest key's (the engines
    // count time stamps from different origins, so only the differences tell).
    let quickest = Infinity;
    let slowest = -Infinity;
    const onKey = (e: KeyboardEvent) => {
      const now = performance.now();
      keys++;
      quickest = Math.min(quickest, now - e.timeStamp);
      slowest = Math.max(slowest, now - e.timeStamp);
      if (lastKey) keyGapMs = Math.max(keyGapMs, now - lastKey);
      lastKey = now;
    };
    window.addEventListener("keydown", onKey, true);
    document.getElementById("keys")!.focus();
    const start = performance.now();
    const done = (frames: number) => {
      clearInterval(timer);
      window.removeEventListener("keydown", onKey, true);
      const ms = performance.now() - start;
      root.render(null);
      const keyDelayMs = keys > 0 ? slowest - quickest : 0;
      resolve({ mode, chars: answer.length, ms, frames, longestPauseMs, pausesOver50, pauseAt, keys, keyDelayMs, keyGapMs });
    };
    root.render(<Stream key={`${mode}-${start}`} answer={answer} mode={mode} perFrame={perFrame} done={done} />);
  });
