import { useCallback, useState } from "react";

export interface ChatTurn {
  id: string;
  role: "user" | "assistant";
  content: string;
  createdAt: number;
}

/** The chat of the workspace: turns, the running stream and the queue. */
export function useChat(_email: string) {
  void _email;
  const [turns, setTurns] = useState<ChatTurn[]>([]);
  const send = useCallback((text: string, _mode?: string) => {
    setTurns((t) => [...t, { id: String(Date.now()), role: "user", content: text, createdAt: Date.now() }]);
  }, []);
  return { turns, streaming: false, queue: [] as string[], send, restoredTurns: false };
}
