import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { seedState } from "../../bench/views/seedState.mjs";
import { lastRound, messageBox, openModelDialog, closeModelDialog } from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { arriveWithStoredData, useAppSession } from "../helpers/appSession";

// Controls around the conversation, on a user's existing history (two models, three rounds).

let page: Page;

useAppSession(
  {
    width: 1280,
    height: 800,
    beforeOpen: ({ sim, page }) =>
      arriveWithStoredData(
        page,
        seedState({ simOrigin: sim.origin, models: 2, rounds: 3, modelId: "sim-fast" }),
      ),
  },
  (app) => ({ page } = app),
);

beforeAll(async () => {
  await page.locator("section[data-round-id]").nth(2).waitFor();
});

const dotSizes = () =>
  lastRound(page)
    .locator("article")
    .first()
    .locator("[role=img] span[style]")
    .evaluateAll((dots) => [...new Set(dots.map((d) => (d as HTMLElement).style.width))]);

describe("controls", () => {
  it("collapses the sidebar to icon buttons and expands it again", async () => {
    await page.getByRole("button", { name: "收起" }).click();
    expect(await page.locator("li[data-session-id]").count()).toBe(0);
    expect(await page.getByText("Velmora", { exact: true }).count()).toBe(0);
    await page.getByTitle("模型配置").waitFor();
    await screenshot(page, "11-sidebar-collapsed");
    await page.getByRole("button", { name: "展开" }).click();
    expect(await page.locator("li[data-session-id]").count()).toBe(1);
  });

  it("grid size 14 redraws every speed dot at 14 px; the legend stays 8 px", async () => {
    expect(await dotSizes()).toEqual(["8px"]);
    await page.getByTitle("输入参数设置").click();
    const [, gridSize] = await page.getByRole("slider").all();
    await gridSize.fill("14");
    await page.getByText("14px", { exact: true }).waitFor();
    expect(await dotSizes()).toEqual(["14px"]);
    const legend = lastRound(page).locator("article").first().locator("span.size-2").first();
    expect(await legend.evaluate((el) => el.getBoundingClientRect().width)).toBe(8);
    await screenshot(page, "12-quick-settings");
  });

  it("previews a long global system prompt in one line, cut at 80 characters", async () => {
    await openModelDialog(page);
    const prompt = "你是一个严谨的助手，".repeat(9); // 90 characters
    await page.getByLabel("全局 System Prompt").fill(prompt);
    await closeModelDialog(page);
    const preview = page.getByText("System:", { exact: false });
    expect(await preview.textContent()).toBe(`System: ${prompt.slice(0, 80)}…`);
    expect(await messageBox(page).isEnabled()).toBe(true);
  });
});
