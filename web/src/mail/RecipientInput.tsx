import { X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { suggestContacts } from "./api";
import { addressList, type ContactSuggestion } from "./";
import { ContactSuggestionList } from "./ContactSuggestionList";
import { SenderAvatar } from "./SenderAvatar";
import { useT } from "../i18n/I18nProvider";

export interface RecipientInputProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  testId?: string;
}

function cleanAddress(t: string): string {
  return t.replace(/[,;]+$/, "").trim();
}

/** Addresses as chips with contact suggestions; the list is written back as one text. */
export function RecipientInput({ label, value, onChange, placeholder, testId }: RecipientInputProps) {
  const chips = addressList(value);
  const [typed, setTyped] = useState("");
  const [invalid, setInvalid] = useState(false);
  const tr = useT();
  const [suggestions, setSuggestions] = useState<ContactSuggestion[]>([]);
  const [hi, setHi] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const has = (list: string[], a: string) => list.some((x) => x.toLowerCase() === a.toLowerCase());
  // Takes the addresses among the parts; gives back what is no address, to stay in the field.
  const addAll = (parts: string[]): string[] => {
    const next = [...chips];
    const rejected: string[] = [];
    for (const p of parts) {
      const a = cleanAddress(p);
      if (!a) continue;
      if (!a.includes("@")) rejected.push(a);
      else if (!has(next, a)) next.push(a);
    }
    if (next.length !== chips.length) onChange(next.join(", "));
    return rejected;
  };
  // Text that is no address is kept as typed and marked, never dropped.
  const keep = (rejected: string[], rest = "") => {
    const kept = rejected.join(", ");
    setTyped(kept && rest ? kept + ", " + rest : kept || rest);
    setInvalid(rejected.length > 0);
  };
  const remove = (a: string) => onChange(chips.filter((x) => x !== a).join(", "));

  useEffect(() => {
    const q = typed.trim();
    if (!q) {
      setSuggestions([]);
      return;
    }
    let live = true;
    const timer = setTimeout(async () => {
      const items = await suggestContacts(q, 8);
      if (!live) return;
      setSuggestions(items.filter((s) => s && s.email && !has(chips, s.email)));
      setHi(0);
    }, 160);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The chips only filter; a new text asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [typed]);

  useEffect(
    () => () => {
      if (closeTimer.current) clearTimeout(closeTimer.current);
    },
    [],
  );

  const onType = (v: string) => {
    if (/[,;\n]/.test(v)) {
      const parts = v.split(/[,;\n]/);
      const rest = parts.pop() ?? "";
      keep(addAll(parts), rest);
      return;
    }
    setTyped(v);
    setInvalid(false);
  };

  const take = (s: ContactSuggestion) => {
    addAll([s.email]);
    setTyped("");
    setSuggestions([]);
    inputRef.current?.focus();
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (suggestions.length && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      e.preventDefault();
      const n = suggestions.length;
      setHi((h) => (h + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
      return;
    }
    if (e.key === "Escape" && suggestions.length) {
      e.preventDefault();
      e.stopPropagation();
      setSuggestions([]);
      return;
    }
    if (e.key === "Enter" && suggestions.length) {
      e.preventDefault();
      take(suggestions[hi] ?? suggestions[0]);
      return;
    }
    if (e.key === "Enter" || e.key === "," || e.key === ";") {
      if (typed.trim()) {
        e.preventDefault();
        keep(addAll(typed.split(/[,;]/)));
      }
      return;
    }
    if (e.key === "Backspace" && typed === "" && chips.length) {
      remove(chips[chips.length - 1]);
    }
  };

  const onBlur = () => {
    closeTimer.current = setTimeout(() => setSuggestions([]), 120);
    if (typed.trim()) keep(addAll(typed.split(/[,;]/)));
  };

  return (
    <div className="relative flex min-h-8 flex-1 flex-wrap items-center gap-1" data-testid={testId}>
      {chips.map((a) => (
        <span
          key={a}
          className="inline-flex items-center gap-1 rounded-full bg-surface-2 py-0.5 pl-0.5 pr-1.5 text-xs"
          data-testid="recipient-chip"
        >
          <SenderAvatar name={a} size={18} />
          {a}
          <button
            type="button"
            aria-label={tr("a11y.removeRecipient", { name: a })}
            onClick={() => remove(a)}
            className="rounded-full hover:bg-surface-3"
          >
            <X size={11} />
          </button>
        </span>
      ))}
      <input
        ref={inputRef}
        aria-label={label}
        value={typed}
        onChange={(e) => onType(e.target.value)}
        onKeyDown={onKey}
        onBlur={onBlur}
        placeholder={chips.length ? "" : placeholder}
        aria-invalid={invalid || undefined}
        title={invalid ? tr("mail.recipient.invalid") : undefined}
        className={`min-w-[8rem] flex-1 bg-transparent py-1 text-sm outline-none ${invalid ? "text-red-600 underline decoration-wavy decoration-red-500" : ""}`}
        data-testid={testId ? testId + "-input" : undefined}
      />
      {invalid && (
        <span role="alert" className="w-full text-[11px] text-red-600" data-testid="recipient-invalid">
          {tr("mail.recipient.invalid")}
        </span>
      )}
      <ContactSuggestionList
        items={suggestions}
        highlighted={hi}
        onTake={take}
        badge={(c) => <SenderAvatar name={c.name || c.email} size={26} />}
        className="absolute left-0 top-full w-80"
      />
    </div>
  );
}
