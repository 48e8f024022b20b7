import { readFile } from "node:fs/promises";
import type { Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import type { ModelResponse, Session } from "../../ui/stores/types";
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
import { type AppSession, useAppSession } from "../helpers/appSession";
import { screenshot } from "../helpers/artifacts";
import { storedState } from "../helpers/blind";
import { parseCsvRecords as parseCsv } from "../../ui/components/testing/parseCsv";

// Exports of a round and of a whole session, as a user saves them: the downloaded files are read
// back and checked against what the session stored. Model names, ids and the simulator's address
// are strings found nowhere else, so a blind export that carries one is a leak.

const PRICE = { input: 2, output: 8 };
const MODELS = [
  {
    name: "Kappa9Quill",
    model: "sim?ttft=100&tps=400&chunk=2&len=40&usage=57",
    price: { input: String(PRICE.input), output: String(PRICE.output), currency: "USD" },
  },
  { name: "Kappa9Reed", model: "sim-think?ttft=150&tps=400&len=30&rlen=10" },
];

let app: AppSession;
let page: Page;

async function storedSession(): Promise<Session> {
  const { sessions } = await storedState<{ sessions: Session[] }>(
    page,
    app.dataHome,
    "velmora-sessions",
  );
  return sessions.find((s) => s.rounds.length > 0)!;
}

/** Saves one file of an export menu (by the menu's name) and returns its text. */
async function exportFile(menuOwner: Locator, menu: string, format: string): Promise<string> {
  await menuOwner.getByRole("button", { name: menu }).click();
  const files = page.getByRole("dialog", { name: menu });
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    files.getByRole("button", { name: format, exact: true }).click(),
  ]);
  await page.keyboard.press("Escape");
  return readFile((await download.path())!, "utf8");
}

const costOf = (r: ModelResponse) =>
  ((r.promptTokens ?? 0) * PRICE.input + (r.outputTokens ?? 0) * PRICE.output) / 1e6;

useAppSession({}, (started) => {
  app = started;
  page = started.page;
});

beforeAll(async () => {
  await page.getByRole("button", { name: "打开模型配置" }).click();
  for (const [i, m] of MODELS.entries()) {
    await addModel(page, {
      preset: "OpenAI",
      name: m.name,
      model: m.model,
      baseUrl: `${app.sim.origin}/v1`,
      apiKey: `sk-export-${i}`,
      useProxy: app.ui.isHostServer,
      ...(m.price ? { price: m.price } : {}),
    });
  }
  await closeModelDialog(page);
});

describe("round and session exports", () => {
  it("keeps a model's prices in its settings", async () => {
    await openModelDialog(page);
    await modelRow(page, MODELS[0].name).getByTitle("编辑").click();
    const prices = dialog(page).getByTestId("model-price");
    expect(await prices.getByLabel("输入价格").inputValue()).toBe(String(PRICE.input));
    expect(await prices.getByLabel("输出价格").inputValue()).toBe(String(PRICE.output));
    expect(await prices.getByLabel("货币").inputValue()).toBe("USD");
    await screenshot(dialog(page), "export-00-model-price");
    await dialog(page).getByRole("button", { name: "取消" }).click();
    await closeModelDialog(page);
  });

  it("shows an answer's cost in its details from the provider's counts", async () => {
    await sendMessage(page, "导出测试：第一轮");
    await waitForRoundOver(page);
    const [priced] = (await storedSession()).rounds[0].responses;
    expect(priced.promptTokens).toBeGreaterThan(0);
    const quill = card(lastRound(page), MODELS[0].name);
    await quill.getByRole("button", { name: "详情" }).click();
    const details = quill.getByRole("dialog", { name: "指标详情" });
    const cost = details.locator("[data-figure=费用] dd");
    const expected = costOf(priced);
    const shown = Number(/[\d.]+/.exec((await cost.textContent()) ?? "")?.[0]);
    expect(shown).toBeCloseTo(expected, 5);
    expect(await cost.textContent()).toMatch(/^[\d.]+ USD$/); // provider counts: no "≈"
    await screenshot(quill, "export-01-cost-details");
    await page.keyboard.press("Escape");
    // The model without a price shows no cost.
    const reed = card(lastRound(page), MODELS[1].name);
    await reed.getByRole("button", { name: "详情" }).click();
    expect(await reed.locator("[data-figure=费用]").count()).toBe(0);
    await page.keyboard.press("Escape");
  });

  it("exports a round: CSV, Markdown and JSON read back as stored", async () => {
    const round = (await storedSession()).rounds[0];
    const csv = await exportFile(lastRound(page), "导出本轮", "CSV");
    expect(csv.startsWith("\uFEFF")).toBe(true);
    const rows = parseCsv(csv.slice(1));
    expect(rows.map((r) => r.model_name)).toEqual(MODELS.map((m) => m.name));
    for (const [i, response] of round.responses.entries()) {
      expect(rows[i]).toMatchObject({
        model_id: MODELS[i].model,
        base_url_host: new URL(app.sim.origin).host,
        ttft_ms: String(response.ttft),
        total_time_ms: String(response.totalTime),
        avg_tps: String(response.avgTps),
        output_tokens: String(response.outputTokens),
        input_tokens: String(response.promptTokens),
        time: new Date(round.timestamp).toISOString(),
      });
    }
    expect(Number(rows[0].cost)).toBeCloseTo(costOf(round.responses[0]), 12);
    expect(rows[1].cost).toBe("");
    expect(csv).not.toContain("sk-export");

    const markdown = await exportFile(lastRound(page), "导出本轮", "Markdown");
    expect(markdown).toContain(`### ${MODELS[0].name} (${MODELS[0].model} · `);
    expect(markdown).toContain(round.responses[1].content.trimEnd());
    expect(markdown).toContain(`| ${MODELS[1].name} | 完成 | ${round.responses[1].ttft} ms |`);

    const json = JSON.parse(await exportFile(lastRound(page), "导出本轮", "JSON")) as {
      rounds: Array<{
        answers: Array<{ content: string; reasoning?: string; figures: Record<string, number> }>;
      }>;
    };
    const answers = json.rounds[0].answers;
    expect(answers.map((a) => a.content)).toEqual(round.responses.map((r) => r.content));
    expect(answers[1].reasoning).toBe(round.responses[1].reasoning);
    expect(answers[0].figures.decodeTps).toBe(round.responses[0].decodeTps);
  });

  it("exports a blind round with letters until it is revealed, then with names", async () => {
    await page.getByRole("switch", { name: "盲测模式" }).click();
    await sendMessage(page, "导出测试：盲测");
    await waitForRoundOver(page);
    const leaks = [...MODELS.flatMap((m) => [m.name, m.model]), new URL(app.sim.origin).host];
    await lastRound(page).getByRole("button", { name: "导出本轮" }).click();
    await screenshot(page, "export-02-blind-menu");
    await page.keyboard.press("Escape");
    for (const format of ["CSV", "Markdown", "JSON"]) {
      const text = await exportFile(lastRound(page), "导出本轮", format);
      for (const leak of leaks) expect(text, `${format} names ${leak}`).not.toContain(leak);
      expect(text).toContain("模型 A");
    }
    await lastRound(page).getByRole("button", { name: "揭晓" }).click();
    const revealed = await exportFile(lastRound(page), "导出本轮", "CSV");
    for (const leak of leaks) expect(revealed).toContain(leak);
    await page.getByRole("switch", { name: "盲测模式" }).click();
  });

  it("exports the whole session: one row per answer of every round", async () => {
    await sendMessage(page, "导出测试：第三轮");
    await waitForRoundOver(page);
    const session = await storedSession();
    const csv = await exportFile(page.locator("aside"), "导出对话", "CSV");
    const rows = parseCsv(csv.slice(1));
    expect(rows).toHaveLength(session.rounds.length * MODELS.length);
    expect(rows.map((r) => r.round)).toEqual(["1", "1", "2", "2", "3", "3"]);
    expect(rows.every((r) => r.session === session.title)).toBe(true);
    const answers = session.rounds.flatMap((r) => r.responses);
    expect(rows.map((r) => Number(r.output_tokens)).sort()).toEqual(
      answers.map((a) => a.outputTokens).sort(),
    );
    const markdown = await exportFile(page.locator("aside"), "导出对话", "Markdown");
    expect(markdown.match(/^## 第 \d+ 轮/gm)).toHaveLength(3);
  });
});
