export type SpeedTierName = "ultra" | "fast" | "medium" | "slow";

export interface SpeedTier {
  tier: SpeedTierName;
  color: string;
  label: string;
}

/** The speed classes in legend order; the only place their colours are defined. */
export const SPEED_TIERS: readonly SpeedTier[] = [
  { tier: "ultra", color: "#00d4aa", label: "极快 >80 t/s" },
  { tier: "fast", color: "#4ade80", label: "快 50-80" },
  { tier: "medium", color: "#fbbf24", label: "中 25-50" },
  { tier: "slow", color: "#f87171", label: "慢 <25" },
];

const [ULTRA, FAST, MEDIUM, SLOW] = SPEED_TIERS;

/** Tier of a speed in estimated tokens per second; thresholds are strict (80 is fast, not ultra). */
export function speedTier(speed: number): SpeedTier {
  if (speed > 80) return ULTRA;
  if (speed > 50) return FAST;
  if (speed > 25) return MEDIUM;
  return SLOW;
}

export function speedTierColor(speed: number): string {
  return speedTier(speed).color;
}
