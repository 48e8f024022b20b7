import { mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { By, type WebDriver } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Sim } from "../helpers/servers";
import { useDesktopWindow } from "./helpers/useDesktopApp";
import { saveInDialogAs } from "./helpers/saveDialog";
import {
  addModel,
  button,
  click,
  closeModelDialog,
  find,
  modelRow,
  openModelDialog,
  screenshotWhenDrawn,
} from "./helpers/userVerbs";

// Model configurations in the real window: the export is saved through the window's save dialog
// (driven with the keyboard, as a user would), and the file input imports a file.

const KEY = "sk-desktop-SECRET-51e0";

let sim: Sim;
let session: WebDriver;
let folder: string;
let saved = "";

useDesktopWindow(
  {
    keyStorage: "keyring",
    session: () => session,
    failureShot: (name) => `failed-model-transfer-${name.slice(0, 24)}`,
  },
  (started) => ({ sim, session } = started),
);

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "velmora-model-file-"));
});

afterAll(async () => {
  await rm(folder, { recursive: true, force: true });
});

const statusText = async () =>
  (await (await find(session, By.css("[role=dialog] [role=status]"))).getText()).trim();

describe("model configurations in the window", () => {
  it("saves the export through the save dialog, without the key", async () => {
    await openModelDialog(session);
    await addModel(session, {
      preset: "OpenAI",
      name: "窗口模型",
      baseUrl: `${sim.origin}/v1`,
      model: "sim-fast",
      apiKey: KEY,
    });
    const target = join(folder, "exported.json");
    await click(session, button("导出配置"));
    await saveInDialogAs(target);
    await session.wait(async () => (await statusText()).includes("已导出 1 个模型"), 10_000);
    await closeModelDialog(session);

    expect((await stat(target)).mode & 0o777).toBe(0o600);
    saved = await readFile(target, "utf8");
    const file = JSON.parse(saved) as { format: string; models: Array<{ name: string }> };
    expect(file.format).toBe("velmora-models");
    expect(file.models.map((m) => m.name)).toEqual(["窗口模型"]);
    expect(saved).not.toContain(KEY);
  });

  it("imports a file through the file input, as a new model without a key", async () => {
    const path = join(folder, "models.json");
    await writeFile(path, saved.replace("窗口模型", "导入的模型"));
    await openModelDialog(session);
    const input = await session.findElement(
      By.css("[role=dialog] input[type=file][aria-label='选择要导入的模型配置文件']"),
    );
    await input.sendKeys(path);
    await session.wait(async () => (await statusText()).includes("已导入 1 个模型"), 10_000);
    await find(session, modelRow("导入的模型"));
    await find(session, modelRow("窗口模型"));
    await screenshotWhenDrawn(session, "model-import");
    const row = await find(session, modelRow("导入的模型"));
    await (await row.findElement(By.css("[title='编辑']"))).click();
    const key = await find(session, By.css("[role=dialog] input[aria-label='API Key']"));
    expect(await key.getAttribute("value")).toBe("");
  });
});
