/** Up to two letters for an e-mail address: "anna.berg+x@…" gives "AB", "tom@…" gives "TO", "" gives "?". */
export function initials(address: string): string {
  const s = (address ?? "").trim();
  if (!s) return "?";
  const local = s.split("@")[0].split("+")[0];
  const parts = local.split(/[\s._-]+/).filter(Boolean);
  if (parts.length >= 2) return (Array.from(parts[0])[0] + Array.from(parts[1])[0]).toUpperCase();
  const first = Array.from(parts[0] ?? "")
    .slice(0, 2)
    .join("");
  return first ? first.toUpperCase() : "?";
}
