/** "Downloading" with a thin indeterminate bar. */
export function DownloadWait({ className = "" }: { className?: string }) {
  return (
    <div
      className={`flex flex-col items-center justify-center gap-3 p-10 text-sm text-zinc-400 ${className}`}
      data-testid="download-wait"
    >
      <span>Wird heruntergeladen…</span>
      <div className="h-1 w-40 overflow-hidden rounded-full bg-white/10">
        <div className="animate-preview-progress h-full w-1/3 rounded-full bg-white/60" />
      </div>
    </div>
  );
}
