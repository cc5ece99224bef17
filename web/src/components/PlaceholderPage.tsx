/** Stand-in for pages whose content is not built yet. */
export function PlaceholderPage({ name }: { name: string }) {
  return (
    <main className="flex flex-1 items-center justify-center p-8 text-sm text-muted" data-page={name}>
      marlix · {name}
    </main>
  );
}
