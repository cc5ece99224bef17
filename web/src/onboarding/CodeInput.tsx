import { forwardRef } from "react";

interface Props {
  value: string;
  onChange: (v: string) => void;
  recovery?: boolean;
  placeholder?: string;
  className?: string;
  autoFocus?: boolean;
  onEnter?: () => void;
}

/** Digits only (at most 6), or in recovery mode upper-cased text of at most 9 characters. */
export function cleanCode(raw: string, recovery = false): string {
  return recovery ? raw.toUpperCase().slice(0, 9) : raw.replace(/\D/g, "").slice(0, 6);
}

export function codeSubmittable(code: string, recovery = false): boolean {
  return recovery ? code.replace(/-/g, "").length >= 8 : /^\d{6}$/.test(code);
}

export const CodeInput = forwardRef<HTMLInputElement, Props>(function CodeInput(
  { value, onChange, recovery = false, placeholder, className, autoFocus, onEnter },
  ref,
) {
  return (
    <input
      ref={ref}
      data-testid="code-input"
      value={value}
      autoFocus={autoFocus}
      inputMode={recovery ? "text" : "numeric"}
      autoComplete="one-time-code"
      placeholder={recovery ? "XXXX-XXXX" : (placeholder ?? "000000")}
      maxLength={recovery ? 9 : 6}
      onChange={(e) => onChange(cleanCode(e.target.value, recovery))}
      onKeyDown={(e) => {
        if (e.key === "Enter") onEnter?.();
      }}
      className={className}
    />
  );
});
