import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_MODEL_CONFIG } from "./presets";
import { freshStores, resetPageGlobals } from "./testing/freshStores";
import type { NewModelConfig } from "./types";

type Stores = Awaited<ReturnType<typeof freshStores>>;
let stores: Stores;
const state = () => stores.useConfigStore.getState();
const enabledNames = () =>
  state()
    .configs.filter((c) => c.enabled)
    .map((c) => c.name);
const storedState = () => JSON.parse(localStorage.getItem("velmora-config") ?? "null").state;

const model = (name: string, enabled: boolean): NewModelConfig => ({
  ...DEFAULT_MODEL_CONFIG,
  name,
  enabled,
  baseUrl: "http://127.0.0.1:1/v1",
  model: "sim",
});

/** Three models; "快速" holds A and B, "本地" holds C. Returns the ids by name. */
function seed() {
  const a = state().addConfig(model("A", true));
  const b = state().addConfig(model("B", true));
  const c = state().addConfig(model("C", false));
  const fast = state().saveModelSet("快速");
  state().toggleEnabled(a);
  state().toggleEnabled(b);
  state().toggleEnabled(c);
  const local = state().saveModelSet("本地");
  return { a, b, c, fast, local };
}

beforeEach(async () => {
  resetPageGlobals();
  stores = await freshStores();
});

describe("model sets", () => {
  it("saves the enabled models and switches between sets in one call each", () => {
    const { a, b, c, fast, local } = seed();
    expect(state().modelSets).toEqual([
      { id: fast, name: "快速", modelIds: [a, b] },
      { id: local, name: "本地", modelIds: [c] },
    ]);
    state().applyModelSet(fast);
    expect(enabledNames()).toEqual(["A", "B"]);
    state().applyModelSet(local);
    expect(enabledNames()).toEqual(["C"]);
  });

  it("renames and saves a set again from what is enabled now", () => {
    const { a, c, fast } = seed();
    state().renameModelSet(fast, "最强");
    state().toggleEnabled(a); // C and A enabled
    state().resaveModelSet(fast);
    expect(state().modelSets?.[0]).toEqual({ id: fast, name: "最强", modelIds: [a, c] });
  });

  it("deletes a set and leaves the models as they are", () => {
    const { fast, local } = seed();
    state().deleteModelSet(fast);
    expect(state().modelSets?.map((s) => s.id)).toEqual([local]);
    expect(enabledNames()).toEqual(["C"]);
  });

  it("ignores a model deleted after it was saved", () => {
    const { a, b, fast } = seed();
    state().deleteConfig(a);
    state().applyModelSet(fast);
    expect(enabledNames()).toEqual(["B"]);
    expect(state().configs.map((c) => c.id)).not.toContain(a);
    expect(state().modelSets?.[0].modelIds).toEqual([a, b]);
  });

  it("comes back after a restart; damaged entries are dropped", async () => {
    const { a, b, c, fast, local } = seed();
    const written = storedState();
    expect(written.modelSets).toHaveLength(2);
    written.modelSets.push({ id: 7, name: "坏" }, null);
    localStorage.setItem("velmora-config", JSON.stringify({ state: written, version: 0 }));
    stores = await freshStores();
    expect(state().modelSets).toEqual([
      { id: fast, name: "快速", modelIds: [a, b] },
      { id: local, name: "本地", modelIds: [c] },
    ]);
  });

  it("writes no sets member while there are none, as older versions wrote the record", () => {
    state().addConfig(model("A", true));
    expect(Object.keys(storedState())).toEqual(["configs", "settings"]);
    const id = state().saveModelSet("快速");
    expect(Object.keys(storedState())).toEqual(["configs", "settings", "modelSets"]);
    state().deleteModelSet(id);
    expect(Object.keys(storedState())).toEqual(["configs", "settings"]);
  });
});
