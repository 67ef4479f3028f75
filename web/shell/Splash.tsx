export function Splash({ text = "Loading…" }: { text?: string }) {
  return (
    <div className="flex h-full items-center justify-center" aria-busy="true">
      <div className="flex items-center gap-3 text-sm text-slate-400">
        <span className="h-4 w-4 animate-spin rounded-full border-2 border-brand-500 border-t-transparent" />
        {text}
      </div>
    </div>
  );
}
