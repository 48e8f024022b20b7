/** Milliseconds from a monotonic source; only differences are meaningful. */
export type Clock = () => number;

export const monotonicNow: Clock = () => performance.now();
