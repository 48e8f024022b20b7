import { readFile } from "node:fs/promises";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ModelConfig, ModelSet } from "../../ui/stores/types";
import {
  addModel,
  card,
  closeModelDialog,
  dialog,
  lastRound,
  modelRow,
  openModelDialog,
  sendMessage,
  waitForRoundOver,
} from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { storedState } from "../helpers/blind";
import { type AppSession, startAppSession } from "../helpers/appSession";

// Sharing models with a colleague: one user exports two models and a set; another, who already
// has a set of that name, imports the file, gets the models without keys and the set renamed,
// and runs a round with them. A file that is not an export is refused with its reason.

const KEY = "sk-e2e-SECRET-7d41";
const EXTRA_SECRET = "e2e-EXTRA-SECRET-93bc";

let sender: AppSession;
let receiver: AppSession;
let exported = "";

interface StoredConfig {
  configs: ModelConfig[];
  modelSets?: ModelSet[];
}

const stored = (app: AppSession) =>
  storedState<StoredConfig>(app.page, app.dataHome, "velmora-config");

async function saveSet(page: Page, name: string) {
  await dialog(page).getByLabel("新模型组名称").fill(name);
  await dialog(page).getByRole("button", { name: "存为模型组" }).click();
}

const status = (page: Page) => dialog(page).getByRole("status");

beforeAll(async () => {
  [sender, receiver] = await Promise.all([startAppSession(), startAppSession()]);
});

afterAll(async () => {
  await Promise.all([sender?.close(), receiver?.close()]);
});

describe("export and import of model configurations", () => {
  it("exports the models and the set as a file without keys or secret members", async () => {
    const { page, sim } = sender;
    await openModelDialog(page);
    await addModel(page, {
      preset: "OpenAI",
      name: "甲",
      baseUrl: `${sim.origin}/v1`,
      model: "sim-fast",
      apiKey: KEY,
    });
    await modelRow(page, "甲").getByTitle("编辑").click();
    await dialog(page).getByRole("button", { name: "高级设置" }).click();
    await dialog(page)
      .getByLabel("额外请求参数")
      .fill(JSON.stringify({ top_k: 40, api_key: EXTRA_SECRET }));
    await dialog(page).getByRole("button", { name: "保存" }).click();
    await addModel(page, {
      preset: "Anthropic",
      name: "乙",
      baseUrl: sim.origin,
      model: "sim?ttft=80&tps=200&len=30",
      apiKey: KEY,
    });
    await saveSet(page, "快速");

    const download = page.waitForEvent("download");
    await dialog(page).getByRole("button", { name: "导出配置" }).click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^velmora-models-\d{4}-\d{2}-\d{2}\.json$/);
    exported = await readFile((await file.path())!, "utf8");
    await expect.poll(() => status(page).innerText()).toContain("已导出 2 个模型（不含密钥）");
    expect(await status(page).innerText()).toContain("已去掉「甲」额外参数 api_key");
    await screenshot(dialog(page), "model-export");

    const { configs, modelSets } = await stored(sender);
    for (const secret of [KEY, EXTRA_SECRET, ...configs.map((c) => c.id), modelSets![0].id]) {
      expect(exported).not.toContain(secret);
    }
    expect(JSON.parse(exported).models.map((m: { name: string }) => m.name)).toEqual(["甲", "乙"]);
  });

  it("imports them with new ids and no key, renaming the set whose name is taken", async () => {
    const { page, sim } = receiver;
    await openModelDialog(page);
    await addModel(page, {
      preset: "OpenAI",
      name: "本地",
      baseUrl: `${sim.origin}/v1`,
      model: "sim-fast",
    });
    await saveSet(page, "快速");
    await modelRow(page, "本地").getByRole("switch").click(); // off: the round uses the import

    // The exported file points at the sender's simulator; the receiver's has another port.
    const shared = exported.replaceAll(sender.sim.origin, sim.origin);
    await dialog(page)
      .getByLabel("选择要导入的模型配置文件")
      .setInputFiles({
        name: "models.json",
        mimeType: "application/json",
        buffer: Buffer.from(shared),
      });
    await expect.poll(() => status(page).innerText()).toContain("已导入 2 个模型、1 个模型组");
    expect(await status(page).innerText()).toContain("模型组「快速」已存在，导入为「快速 (导入)」");
    await screenshot(dialog(page), "model-import");

    const { configs, modelSets } = await stored(receiver);
    expect(configs.map((c) => c.name)).toEqual(["本地", "甲", "乙"]);
    const senderIds = (await stored(sender)).configs.map((c) => c.id);
    const imported = configs.slice(1);
    for (const config of imported) {
      expect(senderIds).not.toContain(config.id);
      expect(config.apiKey).toBe("");
    }
    expect(JSON.parse(imported[0].extraBody)).toEqual({ top_k: 40 });
    expect(modelSets!.map((s) => [s.name, s.modelIds])).toEqual([
      ["快速", [configs[0].id]],
      ["快速 (导入)", imported.map((c) => c.id)],
    ]);
    await closeModelDialog(page);
  });

  it("runs a round with the imported models", async () => {
    const { page } = receiver;
    await sendMessage(page, "导入后试一轮");
    await waitForRoundOver(page);
    for (const name of ["甲", "乙"]) {
      await expect.poll(() => card(lastRound(page), name).getAttribute("data-status")).toBe("done");
    }
    expect(await card(lastRound(page), "本地").count()).toBe(0);
  });

  it.each([
    ["a file of another kind", '{"sessions":[]}', "导入失败：这不是 Velmora 导出的模型配置文件"],
    ["a damaged file", '{"format":"velmora-models",', "导入失败：文件不是有效的 JSON"],
  ])("refuses %s and says why, adding nothing", async (_label, text, reason) => {
    const { page } = receiver;
    if ((await dialog(page).count()) === 0) await openModelDialog(page);
    const before = (await stored(receiver)).configs.length;
    await dialog(page)
      .getByLabel("选择要导入的模型配置文件")
      .setInputFiles({ name: "bad.json", mimeType: "application/json", buffer: Buffer.from(text) });
    await expect.poll(() => status(page).innerText()).toBe(reason);
    expect((await stored(receiver)).configs.length).toBe(before);
  });
});
