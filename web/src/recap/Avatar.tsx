import { avatarColour, initials } from "./recap";

const COLOUR_CLASSES: Record<string, string> = {
  blue: "bg-blue-100 text-blue-700",
  emerald: "bg-emerald-100 text-emerald-700",
  amber: "bg-amber-100 text-amber-800",
  slate: "bg-slate-200 text-slate-700",
  violet: "bg-violet-100 text-violet-700",
  rose: "bg-rose-100 text-rose-700",
  teal: "bg-teal-100 text-teal-700",
};

/** Initials on a colour picked from the name. */
export function Avatar({ name, text, size = 28 }: { name: string; text?: string; size?: number }) {
  const colour = avatarColour(name);
  return (
    <span
      className={`inline-grid shrink-0 place-items-center rounded-full text-[11px] font-semibold ring-2 ring-white ${COLOUR_CLASSES[colour]}`}
      style={{ width: size, height: size }}
      data-colour={colour}
      aria-hidden
    >
      {text ?? initials(name)}
    </span>
  );
}
