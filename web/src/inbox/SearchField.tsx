import { Search, X } from "lucide-react";

/** The rounded search field of the panels' headers, with its clear button. */
export function SearchField({
  value,
  onChange,
  placeholder,
  clearLabel,
  testId,
  className = "",
}: {
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
  clearLabel: string;
  testId: string;
  className?: string;
}) {
  return (
    <div className={`flex items-center gap-1.5 rounded-full bg-surface-2 px-3 py-1.5 text-sm ${className}`}>
      <Search size={14} className="text-muted-2" />
      <input
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={placeholder}
        className="min-w-0 flex-1 bg-transparent outline-none"
        data-testid={testId}
      />
      {value && (
        <button type="button" aria-label={clearLabel} onClick={() => onChange("")}>
          <X size={14} />
        </button>
      )}
    </div>
  );
}
