// Each dark enough for its white initials to read (4.5:1 and more).
const COLOURS = ["#2563eb", "#7c3aed", "#b45309", "#047857", "#e11d48", "#4f46e5", "#0f766e", "#c2410c"];

export function avatarInitials(name: string | null | undefined): string {
  const words = String(name ?? "")
    .trim()
    .split(/\s+/)
    .filter(Boolean);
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
