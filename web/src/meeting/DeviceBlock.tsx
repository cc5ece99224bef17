import { Check, ChevronDown, Headphones, Laptop, Mic, X } from "lucide-react";
import { deviceArt, deviceDisplayName, type DeviceEntry } from "./prompt";
import { useT } from "../i18n/I18nProvider";

export interface ToastDevicesPayload {
  eingabe?: string | null;
  ausgabe?: string | null;
  liste?: DeviceEntry[];
}

export interface DeviceOverrides {
  mic?: string;
  out?: string;
}

function Art({ name, kind, large = false }: { name: string | null; kind: "input" | "output"; large?: boolean }) {
  const art = deviceArt(name);
  const size = large ? 28 : 14;
  if (art === "earbuds") {
    return (
      <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden data-art="earbuds" className="shrink-0">
        <rect x="4" y="3" width="6" height="9" rx="3" fill="currentColor" opacity="0.85" />
        <rect x="6" y="10" width="2" height="9" rx="1" fill="currentColor" opacity="0.85" />
        <rect x="14" y="3" width="6" height="9" rx="3" fill="currentColor" opacity="0.85" />
        <rect x="16" y="10" width="2" height="9" rx="1" fill="currentColor" opacity="0.85" />
      </svg>
    );
  }
  if (art === "laptop") return <Laptop size={size} aria-hidden data-art="laptop" className="shrink-0" />;
  return kind === "input" ? (
    <Mic size={size} aria-hidden data-art="mic" className="shrink-0" />
  ) : (
    <Headphones size={size} aria-hidden data-art="headphones" className="shrink-0" />
  );
}

/** The prompt's device block: which microphone and loudspeaker a recording would use. */
export function DeviceBlock({
  devices,
  open,
  onToggle,
  overrides,
  onChoose,
}: {
  devices: ToastDevicesPayload;
  open: boolean;
  onToggle: (open: boolean) => void;
  overrides: DeviceOverrides;
  onChoose: (o: DeviceOverrides) => void;
}) {
  const tr = useT();
  const list = Array.isArray(devices.liste) ? devices.liste.filter((d) => d && typeof d === "object") : [];
  const inputs = list.filter((d) => d.kind === "input");
  const outputs = list.filter((d) => d.kind !== "input");
  const mic = overrides.mic ?? devices.eingabe ?? inputs.find((d) => d.is_default)?.name ?? null;
  const out = overrides.out ?? devices.ausgabe ?? outputs.find((d) => d.is_default)?.name ?? null;

  if (!open) {
    return (
      <button
        type="button"
        onClick={() => onToggle(true)}
        className="flex w-full items-center gap-2 rounded-xl bg-zinc-100 px-3 py-2 text-left text-xs text-zinc-700 hover:bg-zinc-200 dark:bg-zinc-800 dark:text-zinc-200"
        data-testid="device-block"
      >
        <Art name={mic} kind="input" />
        <span className="max-w-[45%] truncate" data-testid="device-mic">
          {deviceDisplayName(mic)}
        </span>
        <span className="text-zinc-400">·</span>
        <Art name={out} kind="output" />
        <span className="min-w-0 flex-1 truncate" data-testid="device-out">
          {deviceDisplayName(out)}
        </span>
        <ChevronDown size={14} className="shrink-0 text-zinc-400" />
      </button>
    );
  }

  const section = (title: string, entries: DeviceEntry[], current: string | null, kind: "input" | "output") => (
    <div>
      <div className="px-1 pb-1 pt-2 text-[11px] font-semibold uppercase tracking-wide text-zinc-400">{title}</div>
      {entries.map((d, i) => (
        <button
          key={`${d.name ?? ""}-${i}`}
          type="button"
          onClick={() =>
            onChoose(kind === "input" ? { ...overrides, mic: d.name ?? "" } : { ...overrides, out: d.name ?? "" })
          }
          className="flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left text-sm hover:bg-zinc-100 dark:hover:bg-zinc-800"
          data-testid={`device-option-${kind}`}
        >
          <Art name={d.name ?? null} kind={kind} />
          <span className="min-w-0 flex-1 truncate">{deviceDisplayName(d.name)}</span>
          {(d.name ?? null) === current && (
            <Check size={14} className="text-emerald-600" aria-label={tr("a11y.selected")} />
          )}
        </button>
      ))}
    </div>
  );

  return (
    <div className="rounded-xl bg-zinc-50 p-2 dark:bg-zinc-800/60" data-testid="device-block-open">
      <div className="flex items-center gap-3 px-1">
        <div className="grid h-11 w-11 place-items-center rounded-xl bg-white text-zinc-700 shadow-sm dark:bg-zinc-900 dark:text-zinc-200">
          <Art name={mic} kind="input" large />
        </div>
        <div className="min-w-0 flex-1 truncate text-sm font-medium">{deviceDisplayName(mic)}</div>
        <button
          type="button"
          aria-label={tr("a11y.closeDevices")}
          onClick={() => onToggle(false)}
          className="rounded-full p-1 text-zinc-400 hover:bg-zinc-200 dark:hover:bg-zinc-700"
        >
          <X size={14} />
        </button>
      </div>
      {section("Mikrofon", inputs, mic, "input")}
      {section("Lautsprecher", outputs, out, "output")}
    </div>
  );
}
