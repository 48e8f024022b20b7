import type { Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import type { ModelConfig } from "../../ui/stores/types";
import { addModel, closeModelDialog, dialog, modelRow, openModelDialog } from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { storedState } from "../helpers/blind";
import { useAppSession } from "../helpers/appSession";
import type { Sim, UiServer } from "../helpers/servers";

// Model sets as a user keeps them: save two groups, switch in one click, edit, delete, reload.

let sim: Sim;
let ui: UiServer;
let page: Page;
let dataHome: string;

const setBar = () => page.getByRole("group", { name: "模型组" });
const setChip = (name: string): Locator =>
  setBar().getByRole("button", { name: new RegExp(`^${name}\\s?\\d+$`) });
const enabledNames = async () => {
  const { configs } = await storedState<{ configs: ModelConfig[] }>(
    page,
    dataHome,
    "velmora-config",
  );
  return configs.filter((c) => c.enabled).map((c) => c.name);
};
async function saveSet(name: string) {
  await dialog(page).getByLabel("新模型组名称").fill(name);
  await dialog(page).getByRole("button", { name: "存为模型组" }).click();
}
const setRow = (index: number) => dialog(page).locator("li[data-set-id]").nth(index);

useAppSession({}, (started) => ({ sim, ui, page, dataHome } = started));

beforeAll(async () => {
  await page.getByRole("button", { name: "打开模型配置" }).click();
  for (const name of ["甲", "乙", "丙"]) {
    await addModel(page, {
      preset: "OpenAI",
      name,
      model: "sim-fast",
      baseUrl: `${sim.origin}/v1`,
      useProxy: ui.isHostServer,
    });
  }
});

describe("model sets", () => {
  it("saves the enabled models as named sets in the model dialog", async () => {
    await saveSet("全部");
    await modelRow(page, "丙").getByRole("switch").click();
    await saveSet("快速");
    expect(
      await dialog(page)
        .getByLabel("模型组名称", { exact: true })
        .evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).value)),
    ).toEqual(["全部", "快速"]);
    await screenshot(dialog(page), "sets-01-dialog");
    await closeModelDialog(page);
  });

  it("switches sets from the composer bar in one click", async () => {
    expect(await setChip("快速").getAttribute("aria-pressed")).toBe("true");
    expect(await setChip("全部").getAttribute("aria-pressed")).toBe("false");
    await setChip("全部").click();
    await expect.poll(enabledNames).toEqual(["甲", "乙", "丙"]);
    expect(await setChip("全部").getAttribute("aria-pressed")).toBe("true");
    await setChip("快速").click();
    await expect.poll(enabledNames).toEqual(["甲", "乙"]);
    await screenshot(page, "sets-02-composer");
  });

  it("renames, saves again from what is enabled, and deletes", async () => {
    await openModelDialog(page);
    await setRow(1).getByLabel("模型组名称", { exact: true }).fill("快速组");
    await modelRow(page, "甲").getByRole("switch").click(); // now 乙 only
    await setRow(1).getByRole("button", { name: "覆盖" }).click();
    await setRow(0).getByTitle("删除模型组").click();
    await closeModelDialog(page);
    expect(await setBar().getByRole("button").allTextContents()).toEqual(["快速组1"]);
    await setChip("全部").waitFor({ state: "detached" });
    await modelRow(await openModelDialog(page).then(() => page), "丙")
      .getByRole("switch")
      .click();
    await closeModelDialog(page);
    await expect.poll(enabledNames).toEqual(["乙", "丙"]);
    await setChip("快速组").click();
    await expect.poll(enabledNames).toEqual(["乙"]);
  });

  it("ignores a deleted model and keeps the sets across a reload", async () => {
    await openModelDialog(page);
    page.once("dialog", (d) => void d.accept());
    await modelRow(page, "乙").getByTitle("删除").click();
    await modelRow(page, "乙")
      .waitFor({ state: "detached" })
      .catch(() => undefined);
    await closeModelDialog(page);
    await page.reload();
    await setChip("快速组").click();
    await expect.poll(enabledNames).toEqual([]);
    expect(await setBar().getByRole("button").allTextContents()).toEqual(["快速组0"]);
  });
});
