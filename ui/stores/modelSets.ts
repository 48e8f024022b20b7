import type { ModelConfig, ModelSet } from "./types";

/** The stored sets that are well formed; a damaged entry is dropped rather than shown broken. */
export function storedModelSets(value: unknown): ModelSet[] {
  if (!Array.isArray(value)) return [];
  const sets: ModelSet[] = [];
  for (const entry of value) {
    if (entry === null || typeof entry !== "object") continue;
    const { id, name, modelIds } = entry as Record<string, unknown>;
    if (typeof id !== "string" || typeof name !== "string" || !Array.isArray(modelIds)) continue;
    sets.push({ id, name, modelIds: modelIds.filter((m): m is string => typeof m === "string") });
  }
  return sets;
}

export function enabledIds(configs: readonly ModelConfig[]): string[] {
  return configs.filter((c) => c.enabled).map((c) => c.id);
}

/**
 * The configs with exactly the set's models enabled. Ids of deleted models are ignored; a config
 * whose flag already matches keeps its record, so views of unchanged models do not redraw.
 */
export function withSetEnabled(configs: readonly ModelConfig[], set: ModelSet): ModelConfig[] {
  const wanted = new Set(set.modelIds);
  return configs.map((c) => (c.enabled === wanted.has(c.id) ? c : { ...c, enabled: !c.enabled }));
}

/** Whether the enabled models are exactly the set's existing models. */
export function isSetActive(configs: readonly ModelConfig[], set: ModelSet): boolean {
  const wanted = new Set(set.modelIds);
  return configs.length > 0 && configs.every((c) => c.enabled === wanted.has(c.id));
}

/** How many of the set's models still exist. */
export function existingCount(configs: readonly ModelConfig[], set: ModelSet): number {
  const ids = new Set(configs.map((c) => c.id));
  return set.modelIds.filter((id) => ids.has(id)).length;
}
