const DELAYS = ["0s", "0.2s", "0.4s"];

/** Shown before the first text of an answer arrives. */
export function WaitingIndicator() {
  return (
    <div className="flex items-center gap-2 py-2">
      <span className="flex gap-1">
        {DELAYS.map((delay) => (
          <span
            key={delay}
            className="size-1.5 animate-pulse rounded-full bg-accent"
            style={{ animationDelay: delay }}
          />
        ))}
      </span>
      <span className="text-sm text-muted">等待响应…</span>
    </div>
  );
}
