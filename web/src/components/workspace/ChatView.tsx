import type { ReactNode } from "react";
import type { useChat } from "../../lib/chat/useChat";

export interface ChatViewProps {
  chat: ReturnType<typeof useChat>;
  chatShown: boolean;
  panelOpen: boolean;
  footer: ReactNode;
}

/** The welcome view or the turn list, with the footer holding the composer. */
export function ChatView({ chat, chatShown, footer }: ChatViewProps) {
  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto" data-testid="turn-list">
        <div className="mx-auto max-w-[1024px] px-4 pt-6">
          {chatShown ? (
            chat.turns.map((t) => (
              <div key={t.id} data-created={t.createdAt} data-testid={`turn-${t.role}`}>
                {t.content}
              </div>
            ))
          ) : (
            <div className="flex min-h-[72vh] items-center justify-center" data-testid="welcome">
              <img src="/icon-marlix.png" alt="" className="animate-logo-float h-16 w-16" />
            </div>
          )}
        </div>
      </div>
      <div className="mx-auto w-full max-w-[1024px] px-4 pb-4">{footer}</div>
    </div>
  );
}
