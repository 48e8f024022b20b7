/** "—" for 0, whole milliseconds below one second, else seconds with one decimal. */
export function formatDuration(ms: number): string {
  if (ms === 0) return "—";
  if (ms < 1000) return `${ms}ms`;
  return `${(Math.round(ms / 100) / 10).toFixed(1)}s`;
}

export function formatSpeed(tps: number): string {
  return `${tps} t/s`;
}

/** Local time of day, 24-hour, two-digit hour and minute (09:05). */
export function formatTimeOfDay(timestamp: number): string {
  return new Date(timestamp).toLocaleTimeString("zh-CN", { hour: "2-digit", minute: "2-digit" });
}
