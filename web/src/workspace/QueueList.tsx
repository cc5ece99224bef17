/** Messages typed while an answer streams, each with a button to send it now. */
export function QueueList({
  queue,
  streaming,
  onSend,
}: {
  queue: string[];
  streaming: boolean;
  onSend: (index: number) => void;
}) {
  if (queue.length === 0) return null;
  return (
    <ul className="mb-2 flex flex-col gap-1" data-testid="queue-list">
      {queue.map((text, i) => (
        <li
          key={i}
          className="flex items-center gap-2 rounded-xl border border-border bg-surface/80 px-3 py-1.5 text-[13px]"
          data-testid="queue-item"
        >
          <span className="min-w-0 flex-1 truncate" title={text}>
            {text}
          </span>
          <button
            type="button"
            disabled={streaming}
            title={streaming ? "Warten bis marlix fertig ist" : undefined}
            onClick={() => onSend(i)}
            className="shrink-0 rounded-full px-2 py-0.5 text-[12px] text-blue-600 hover:bg-surface-2 disabled:opacity-40"
          >
            Jetzt senden
          </button>
        </li>
      ))}
    </ul>
  );
}
