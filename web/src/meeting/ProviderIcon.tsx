import { ownEntry } from "../lib/util";
import { PROVIDER_ICONS } from "./prompt";

/** The provider's picture on a white tile with the product mark as a badge, else the mark alone. */
export function ProviderIcon({ provider, size = 40 }: { provider: string | null; size?: number }) {
  const icon = provider ? ownEntry(PROVIDER_ICONS, provider) : undefined;
  if (!icon) {
    return (
      <div
        className="grid shrink-0 place-items-center rounded-xl bg-zinc-900"
        style={{ width: size, height: size }}
        data-provider="none"
      >
        <img src="/icons/wing.svg" alt="" className="h-1/2 w-1/2" />
      </div>
    );
  }
  return (
    <div
      className="relative grid shrink-0 place-items-center rounded-xl border border-black/5 bg-white"
      style={{ width: size, height: size }}
      data-provider={provider ?? ""}
    >
      <img src={icon} alt="" className="h-3/5 w-3/5 object-contain" />
      <span className="absolute -bottom-1 -right-1 grid h-4 w-4 place-items-center rounded-md bg-zinc-900">
        <img src="/icons/wing.svg" alt="" className="h-2.5 w-2.5" />
      </span>
    </div>
  );
}
