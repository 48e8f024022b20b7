import { readFile } from "node:fs/promises";
import type { Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import {
  addModel,
  closeModelDialog,
  messageBox,
  openModelDialog,
  sendButton,
} from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { storedState } from "../helpers/blind";
import type { Session } from "../../ui/stores/types";
import { useAppSession } from "../helpers/appSession";
import type { Sim, UiServer } from "../helpers/servers";

// A run of one message, 10 repetitions (plus the warm-up) over three simulated models whose
// pacing is known: the table's medians must sit within 3 % of where the pacing puts them.

let sim: Sim;
let ui: UiServer;
let page: Page;
let dataHome: string;

/** Pacing of the two models: first text after `ttft` ms, then `tps` tokens per second. */
const MODELS = [
  { name: "快速模型", ttft: 800, tps: 60, len: 60, chunk: 2 },
  { name: "中速模型", ttft: 1200, tps: 40, len: 40, chunk: 2 },
  { name: "慢速模型", ttft: 1600, tps: 30, len: 30, chunk: 1 },
] as const;
const REPETITIONS = 10;
/** The fast model's prices per million input and output tokens. */
const PRICE = { input: 1, output: 4 };

useAppSession({ width: 1440, height: 900 }, (app) => ({ sim, ui, page, dataHome } = app));

beforeAll(async () => {
  await openModelDialog(page);
  for (const model of MODELS) {
    await addModel(page, {
      preset: "OpenAI",
      name: model.name,
      baseUrl: `${sim.origin}/v1`,
      model: `sim?ttft=${model.ttft}&tps=${model.tps}&len=${model.len}&chunk=${model.chunk}`,
      apiKey: "sk-run-secret-0001",
      useProxy: ui.isHostServer,
      ...(model === MODELS[0]
        ? { price: { input: String(PRICE.input), output: String(PRICE.output), currency: "USD" } }
        : {}),
    });
  }
  await closeModelDialog(page);
});

function row(name: string): Locator {
  return page.getByTestId("run-table").locator("tbody tr").filter({ hasText: name });
}

async function median(name: string, figure: string): Promise<number> {
  const text = await row(name).locator(`td[data-figure=${figure}]`).getAttribute("data-median");
  return Number(text);
}

describe("benchmark run", () => {
  it("runs the message 10 times per model (after a warm-up) and shows progress, then the table", async () => {
    await messageBox(page).fill("请介绍一下你自己");
    await page.getByTitle("重复运行 ×N").click();
    await page.getByLabel("重复次数").fill(String(REPETITIONS));
    // From 5 repetitions on the warm-up is proposed.
    expect(await page.getByLabel("预热").isChecked()).toBe(true);
    await screenshot(page, "39-run-options");
    await page.getByRole("button", { name: `开始 ${REPETITIONS} 次测试` }).click();

    const progress = page.getByTestId("run-progress");
    await expect.poll(() => progress.textContent(), { timeout: 30_000 }).toMatch(/第 \d+ \/ 10 次/);
    await screenshot(page, "40-run-progress");
    await page.locator("section[data-run-status=done]").waitFor({ timeout: 110_000 });
    await sendButton(page).waitFor();
    expect(await progress.textContent()).toBe(`完成 ${REPETITIONS} 次`);
    // Repetitions are not part of the conversation.
    expect(await page.locator("section[data-round-id]").count()).toBe(0);
  });

  it("gives medians within 3 % of the pacing, and marks the better model", async () => {
    for (const model of MODELS) {
      const r = row(model.name);
      await expect.poll(() => r.locator("th").textContent()).toContain(`N=${REPETITIONS}`);
      // The first text cannot come before the service sends it; the host stamps it as it arrives,
      // so the median of ten sits within 3 % above the pacing.
      const ttft = await median(model.name, "ttft");
      expect(ttft).toBeGreaterThanOrEqual(model.ttft);
      expect(ttft).toBeLessThanOrEqual(model.ttft * 1.03);
      // Decode speed is the service's pace, from host arrival times.
      const decode = await median(model.name, "decodeTps");
      expect(Math.abs(decode / model.tps - 1)).toBeLessThanOrEqual(0.03);
      expect(await median(model.name, "outputTokens")).toBe(model.len);
      expect(await r.locator("td[data-figure=errors]").textContent()).toBe("0");
      // From 10 repetitions on, the p90 is shown.
      expect(await r.locator("td[data-figure=ttft]").textContent()).toContain("p90");
    }
    const fast = row(MODELS[0].name);
    expect(await fast.locator("td[data-figure=ttft]").getAttribute("data-best")).toBe("true");
    expect(await fast.locator("td[data-figure=decodeTps]").getAttribute("data-best")).toBe("true");
    await page.getByTestId("run-table").scrollIntoViewIfNeeded();
    await screenshot(page, "41-run-table");
  });

  it("costs the priced model: the median per answer and the total of every repetition", async () => {
    const { sessions } = await storedState<{ sessions: Session[] }>(
      page,
      dataHome,
      "velmora-sessions",
    );
    const run = sessions.flatMap((s) => s.runs ?? [])[0];
    const samples = run.samples.filter((s) => s.llmId === run.models[0].llmId);
    const costs = samples.map(
      (s) => ((s.inputTokens ?? 0) * PRICE.input + s.outputTokens * PRICE.output) / 1e6,
    );
    expect(samples.every((s) => (s.inputTokens ?? 0) > 0)).toBe(true);
    const measured = costs.slice(1).sort((a, b) => a - b); // the warm-up is repetition 0
    const cell = row(MODELS[0].name).locator("td[data-figure=cost]");
    expect(Number(await cell.getAttribute("data-median"))).toBeCloseTo(measured[2], 12);
    expect(Number(await cell.getAttribute("data-total"))).toBeCloseTo(
      costs.reduce((a, b) => a + b, 0),
      12,
    );
    expect(await cell.textContent()).toContain("USD");
    expect(await row(MODELS[1].name).locator("td[data-figure=cost]").textContent()).toBe("—");
  });

  it("sorts by a column, both ways", async () => {
    const names = () => page.getByTestId("run-table").locator("tbody tr th").allTextContents();
    await page.locator("button[data-sort-key=ttft]").click();
    expect((await names())[0]).toContain(MODELS[0].name);
    await page.locator("button[data-sort-key=ttft]").click();
    expect((await names())[0]).toContain(MODELS[2].name);
  });

  it("draws a strip per model for the chosen figure, from the same repetitions", async () => {
    const chart = page.getByTestId("run-chart");
    await chart.locator("canvas").waitFor();
    await chart.getByLabel("图表数据").selectOption({ label: "解码速度" });
    await expect.poll(() => chart.getAttribute("data-figure")).toBe("decodeTps");
    const values = JSON.parse((await chart.getAttribute("data-values")) ?? "{}") as Record<
      string,
      number[]
    >;
    const perModel = Object.values(values);
    expect(perModel.map((v) => v.length)).toEqual(MODELS.map(() => REPETITIONS));
    // The chart's points are the figures the table summarises (the median of ten: the mean of
    // the middle two).
    for (const [index, model] of MODELS.entries()) {
      const sorted = perModel[index].slice().sort((a, b) => a - b);
      expect((sorted[4] + sorted[5]) / 2).toBeCloseTo(await median(model.name, "decodeTps"), 6);
    }
    const box = await chart.locator("canvas").boundingBox();
    expect(box?.width).toBeGreaterThan(300);
    await chart.scrollIntoViewIfNeeded();
    await screenshot(page, "42-run-chart");
  });

  it("exports CSV with a row per repetition per model, and copies the table as Markdown", async () => {
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "CSV" }).click(),
    ]);
    const csv = await readFile((await download.path())!, "utf8");
    const lines = csv
      .replace(/^\uFEFF/, "")
      .trim()
      .split(/\r\n/);
    expect(lines[0].split(",")).toContain("base_url_host");
    expect(lines).toHaveLength(1 + (REPETITIONS + 1) * MODELS.length);
    expect(csv).not.toContain("sk-run-secret");

    await page.getByRole("button", { name: "复制表格 (Markdown)" }).click();
    await page.getByText("已复制").waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toContain(`| ${MODELS[0].name} |`);
    expect(copied.trim().split("\n")).toHaveLength(2 + MODELS.length);
  });

  it("stops a long run from its header; the completed repetitions stay", async () => {
    await messageBox(page).fill("再测一次");
    await page.getByTitle("重复运行 ×N").click();
    await page.getByLabel("重复次数").fill("20");
    await page.getByLabel("预热").uncheck();
    await page.getByRole("button", { name: "开始 20 次测试" }).click();
    const run = page.locator("section[data-run-id]").last();
    const progress = run.getByTestId("run-progress");
    await expect
      .poll(() => progress.textContent(), { timeout: 30_000 })
      .toMatch(/第 [2-9] \/ 20 次/);
    await run.getByRole("button", { name: "停止" }).click();
    await expect.poll(() => run.getAttribute("data-run-status")).toBe("stopped");
    await sendButton(page).waitFor();
    const text = (await progress.textContent()) ?? "";
    const completed = Number(/已停止 · 完成 (\d+) \/ 20 次/.exec(text)?.[1]);
    expect(completed).toBeGreaterThanOrEqual(1);
    expect(completed).toBeLessThan(20);
    // Every model has exactly the completed repetitions: the one under way was dropped.
    for (const model of MODELS) {
      expect(
        await run
          .getByTestId("run-table")
          .locator("tbody tr")
          .filter({ hasText: model.name })
          .locator("th")
          .textContent(),
      ).toContain(`N=${completed}`);
    }
    await run.scrollIntoViewIfNeeded();
    await screenshot(page, "43-run-stopped");
  });

  it("deletes a run; the other stays", async () => {
    const runs = page.locator("section[data-run-id]");
    expect(await runs.count()).toBe(2);
    await runs.last().getByRole("button", { name: "删除测试" }).click();
    await expect.poll(() => runs.count()).toBe(1);
    expect(await runs.first().getAttribute("data-run-status")).toBe("done");
  });
});
