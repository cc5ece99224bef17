// What the onboarding's steps share: the names of the steps and the look of their buttons.

export type Phase = "language" | "intro" | "invite" | "consent" | "about" | "questions" | "waiting";

export const btnPrimary =
  "inline-flex items-center justify-center gap-2 rounded-full bg-foreground px-6 py-2.5 text-sm font-medium text-white shadow-sm transition hover:opacity-90 disabled:opacity-40";
export const linkCls = "text-sm text-muted hover:text-foreground";
