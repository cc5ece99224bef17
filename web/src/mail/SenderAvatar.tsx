const COLOURS = ["#3b82f6", "#8b5cf6", "#f59e0b", "#10b981", "#f43f5e", "#6366f1", "#14b8a6", "#f97316"];

export function avatarInitials(name: string | null | undefined): string {
  const words = String(name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  if (words.length === 1) return words[0].slice(0, 2).toUpperCase();
  return (words[0][0] + words[words.length - 1][0]).toUpperCase();
}

export function avatarColour(name: string | null | undefined): string {
  let h = 0;
  for (const ch of String(name ?? "")) h = (Math.imul(31, h) + ch.charCodeAt(0)) >>> 0;
  return COLOURS[h % 8];
}

/** A round badge with the sender's initials in a colour picked from the name. */
export function SenderAvatar({ name, size = 32 }: { name: string | null | undefined; size?: number }) {
  return (
    <span
      aria-hidden
      className="inline-flex shrink-0 select-none items-center justify-center rounded-full font-semibold text-white"
      style={{ width: size, height: size, fontSize: Math.round(size * 0.36), background: avatarColour(name) }}
    >
      {avatarInitials(name)}
    </span>
  );
}
