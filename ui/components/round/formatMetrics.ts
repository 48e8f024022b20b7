/** "—" for 0, whole milliseconds below one second, else seconds with one decimal. */
export function formatDuration(ms: number): string {
  if (ms === 0) return "—";
  if (ms < 1000) return `${ms}ms`;
  return `${(Math.round(ms / 100) / 10).toFixed(1)}s`;
}

export function formatSpeed(tps: number): string {
  return `${tps} t/s`;
}

/**
 * Local time of day, 24-hour, two-digit hour and minute (09:05). Put together by hand: the first
 * locale-aware time format of a page builds its formatter from the locale data, ~20 ms that the
 * first paint of a conversation would wait for.
 */
export function formatTimeOfDay(timestamp: number): string {
  const time = new Date(timestamp);
  const twoDigits = (value: number) => String(value).padStart(2, "0");
  return `${twoDigits(time.getHours())}:${twoDigits(time.getMinutes())}`;
}
