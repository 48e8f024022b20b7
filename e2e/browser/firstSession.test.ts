import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  addModel,
  card,
  closeModelDialog,
  lastRound,
  messageBox,
  modelRow,
  newSession,
  openModelDialog,
  sendButton,
  sendMessage,
  sessionRows,
  stopButton,
  waitForRoundOver,
  waitForScrollToSettle,
} from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { useAppSession } from "../helpers/appSession";
import { storedTexts } from "../helpers/storage";
import type { Sim, UiServer } from "../helpers/servers";

// A new user's first session, step by step: each test continues where the previous one ended.

let sim: Sim;
let ui: UiServer;
let page: Page;
let dataHome: string;
useAppSession({ width: 1440, height: 900 }, (app) => ({ sim, ui, page, dataHome } = app));

describe("first session", () => {
  it("shows the setup screen on first start, with one new session and a disabled composer", async () => {
    await page.getByRole("heading", { name: "先配置模型" }).waitFor();
    await expect
      .poll(() => page.locator("li[data-session-id]").allTextContents())
      .toEqual(["新对话"]);
    expect(await messageBox(page).isDisabled()).toBe(true);
    await screenshot(page, "01-setup");
  });

  it("adds three models from presets pointed at the simulator", async () => {
    const proxy = ui.isHostServer;
    await page.getByRole("button", { name: "打开模型配置" }).click();
    await addModel(page, {
      preset: "OpenAI",
      name: "Swift",
      baseUrl: `${sim.origin}/v1`,
      model: "sim-markdown",
      apiKey: "sk-swift-secret-0001",
      iconIndex: 1,
      colorIndex: 1,
      useProxy: proxy,
    });
    await addModel(page, {
      preset: "Anthropic",
      name: "Claude",
      baseUrl: sim.origin,
      model: "sim-medium",
      apiKey: "sk-ant-secret-0002",
      iconIndex: 2,
      colorIndex: 3,
      useProxy: proxy,
    });
    await addModel(page, {
      preset: "DeepSeek",
      name: "Limited",
      baseUrl: `${sim.origin}/v1`,
      model: "sim?fault=status:429",
      iconIndex: 8,
      colorIndex: 4,
      useProxy: proxy,
    });
    const rows = page.getByRole("dialog").locator("li[data-model-id]");
    await expect.poll(() => rows.count()).toBe(3);
    await screenshot(page, "02-model-dialog");
    await closeModelDialog(page);

    await page.getByRole("heading", { name: "开始对话" }).waitFor();
    await page.getByText("已启用 3 个模型。输入消息，同时测试所有模型的速度与质量。").waitFor();
    await screenshot(page, "03-start");
  });

  it("streams one round: cards stream, fail and settle in speed order", async () => {
    await sendMessage(page, "比较一下三个模型的速度");
    const round = lastRound(page);
    await round.locator("article").first().waitFor();
    await page.getByRole("button", { name: "停止生成" }).waitFor();
    await round.getByText("流式输出").first().waitFor();
    await screenshot(page, "04-streaming");
    await waitForRoundOver(page);

    const swift = card(round, "Swift");
    const claude = card(round, "Claude");
    const limited = card(round, "Limited");
    expect(await swift.getAttribute("data-status")).toBe("done");
    expect(await claude.getAttribute("data-status")).toBe("done");
    expect(await limited.getAttribute("data-status")).toBe("error");
    // The status and the provider's own message, not the raw JSON body.
    await limited.getByRole("alert").getByText("HTTP 429", { exact: true }).waitFor();
    await limited
      .getByRole("alert")
      .getByText(/^Rate limit reached/)
      .waitFor();
    expect(await limited.getByText("错误", { exact: true }).count()).toBe(1);

    // Fastest first on screen: ranks follow the average speeds, the failed card is last.
    const order = await round.locator("article").evaluateAll((cards) =>
      cards
        .map((card) => ({
          name: card.querySelector("header span.truncate")?.textContent,
          top: card.getBoundingClientRect().top,
          left: card.getBoundingClientRect().left,
        }))
        .sort((a, b) => a.top - b.top || a.left - b.left)
        .map((card) => card.name),
    );
    expect(order).toEqual(["Swift", "Claude", "Limited"]);
    expect(await swift.locator("[data-rank]").getAttribute("data-rank")).toBe("1");
    // A failed answer keeps its place but takes no medal.
    expect(await limited.locator("[data-rank]").textContent()).toBe("#3");

    for (const done of [swift, claude]) {
      for (const label of ["首token", "当前", "tokens", "耗时"]) {
        await done.getByText(label, { exact: true }).waitFor();
      }
      const dots = await done.locator("[role=img] span[style]:not([data-live-dot])").count();
      expect(dots).toBeGreaterThan(0);
      await done.getByText(new RegExp(`^${dots} 格 · \\d+ tokens$`)).waitFor();
      await done.getByText(/^均速 \d+ t\/s · \d+(\.\d)?m?s$/).waitFor();
    }
    await waitForScrollToSettle(page);
    await screenshot(page, "05-settled");
  });

  it("renders the table, formula and highlighted code of a Markdown answer", async () => {
    const answer = card(lastRound(page), "Swift");
    expect(await answer.locator("table th").count()).toBeGreaterThan(0);
    expect(await answer.locator(".katex").count()).toBeGreaterThan(0);
    expect(await answer.locator("code.hljs span").count()).toBeGreaterThan(0);
    await screenshot(answer, "06-markdown-card");
  });

  it("copies a code block's source with its copy button", async () => {
    const answer = card(lastRound(page), "Swift");
    const code = answer.locator("code.hljs").first();
    await code.hover();
    const copy = answer.getByRole("button", { name: "复制代码" }).first();
    await copy.click();
    await copy.locator("svg.lucide-check").waitFor();
    await screenshot(code.locator("xpath=ancestor::pre"), "06-code-copied");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const source = (await code.textContent())!.replace(/\n$/, "");
    expect(copied).toBe(source);
    await copy.locator("svg.lucide-copy").waitFor({ timeout: 5000 });
    expect(await sendButton(page).isVisible()).toBe(true);
  });

  it("stops a slow round mid-stream; answers keep what they received", async () => {
    await openModelDialog(page);
    await addModel(page, {
      preset: "Groq",
      name: "Turtle",
      baseUrl: `${sim.origin}/v1`,
      model: "sim-slow?len=2000",
      useProxy: ui.isHostServer,
    });
    await addModel(page, {
      preset: "Ollama",
      name: "Sleepy",
      baseUrl: `${sim.origin}/v1`,
      model: "sim?ttft=60000",
      useProxy: ui.isHostServer,
    });
    await closeModelDialog(page);

    await sendMessage(page, "第二个问题：慢慢回答");
    const round = lastRound(page);
    const turtle = card(round, "Turtle");
    await expect
      .poll(() => turtle.getAttribute("data-status"), { timeout: 20_000 })
      .toBe("streaming");
    await expect
      .poll(async () => Number(await tokens(turtle)), { timeout: 20_000 })
      .toBeGreaterThan(3);

    await stopButton(page).click();
    await sendButton(page).waitFor({ timeout: 2000 });
    // With text received it closes with its totals so far; without any it reads "已停止" alone.
    // Both are marked as stopped.
    await expect.poll(() => turtle.getAttribute("data-status")).toBe("done");
    expect(await turtle.getAttribute("data-stopped")).toBe("");
    const sleepy = card(round, "Sleepy");
    await expect.poll(() => sleepy.getAttribute("data-status")).toBe("error");
    expect(await sleepy.getAttribute("data-stopped")).toBe("");
    expect(await sleepy.getByRole("alert").count()).toBe(0);
    await sleepy.getByText("已停止", { exact: true }).waitFor();
    // The caret goes once the last text received is drawn, a frame or so after the status.
    await expect.poll(() => turtle.getByTestId("stream-caret").count()).toBe(0);
    expect(await round.locator("[data-status=streaming], [data-status=pending]").count()).toBe(0);

    const stoppedAt = await tokens(turtle);
    await page.waitForTimeout(1500);
    expect(await tokens(turtle)).toBe(stoppedAt);
    await screenshot(page, "07-stopped");
  });

  it("starts a new round after the stop", async () => {
    await openModelDialog(page);
    for (const name of ["Turtle", "Sleepy"]) {
      await modelRow(page, name).getByRole("switch").click();
    }
    await closeModelDialog(page);
    await sendMessage(page, "第三个问题");
    const round = lastRound(page);
    await expect.poll(() => round.locator("article").count()).toBe(3);
    await waitForRoundOver(page);
    expect(await card(round, "Swift").getAttribute("data-status")).toBe("done");
    expect(await page.locator("section[data-round-id]").count()).toBe(3);
  });

  it("creates, switches and deletes sessions", async () => {
    const rows = sessionRows(page);
    await newSession(page);
    await expect.poll(() => rows.count()).toBe(2);
    expect(await rows.first().getAttribute("aria-current")).toBe("true");
    await page.getByRole("heading", { name: "开始对话" }).waitFor();

    await sendMessage(
      page,
      "另一个会话里的一个相当长的问题，用来看看侧栏里的标题到底会不会在第三十个字符处被截断",
    );
    await expect
      .poll(() => rows.first().textContent())
      .toBe(
        "另一个会话里的一个相当长的问题，用来看看侧栏里的标题到底会不会在第三十个字符处被截断".slice(
          0,
          30,
        ) + "…",
      );
    await waitForRoundOver(page);

    await rows.nth(1).click();
    await expect.poll(() => page.locator("section[data-round-id]").count()).toBe(3);
    expect(await rows.nth(1).getAttribute("aria-current")).toBe("true");
    await screenshot(page, "08-sessions");

    await rows.first().hover();
    await rows.first().getByRole("button", { name: "删除对话" }).click();
    await expect.poll(() => rows.count()).toBe(1);
    expect(await rows.first().getAttribute("aria-current")).toBe("true");
    expect(await rows.first().textContent()).toBe("比较一下三个模型的速度");
  });

  it("finds everything again after a reload, with API keys never stored in the clear", async () => {
    // Token timelines are kept for answers streamed in this page's life only: after the reload
    // the cards have everything but their 时间线 switch.
    const before = (await page.locator("section[data-round-id]").allTextContents()).map((text) =>
      text.replaceAll("时间线详情", "详情"),
    );
    await page.reload();
    await expect.poll(() => page.locator("section[data-round-id]").count()).toBe(3);
    // Stored answers off screen are drawn in turn right after the opening.
    await expect.poll(() => page.getByTestId("answer-awaiting-draw").count()).toBe(0);
    // The first screen's answers show as plain paragraphs until the Markdown chunk is in.
    await expect.poll(() => page.getByTestId("answer-plain").count()).toBe(0);
    expect(await page.locator("section[data-round-id]").allTextContents()).toEqual(before);
    expect(await sessionRows(page).allTextContents()).toEqual(["比较一下三个模型的速度"]);
    await waitForScrollToSettle(page);
    await screenshot(page, "09-after-reload");

    const stored = await storedTexts(page, dataHome, "velmora-config");
    expect(stored.length).toBeGreaterThan(0);
    for (const text of stored) {
      expect(text).not.toContain("sk-swift-secret-0001");
      expect(text).not.toContain("sk-ant-secret-0002");
      if (ui.isHostServer) expect(text).toContain('"apiKey":"enc:v1:');
    }

    const panel = await openModelDialog(page);
    expect(await panel.locator("li[data-model-id]").count()).toBe(5);
    await modelRow(page, "Swift").getByRole("button", { name: "编辑" }).click();
    const key = panel.getByLabel("API Key", { exact: true });
    expect(await key.getAttribute("type")).toBe("password");
    // Browser mode opens sealed keys with its data key; a plain web server kept none.
    expect(await key.inputValue()).toBe(ui.isHostServer ? "sk-swift-secret-0001" : "");
    await panel.getByRole("button", { name: "显示 API Key" }).click();
    expect(await key.getAttribute("type")).toBe("text");
    await screenshot(page, "10-editor");
    await closeModelDialog(page);
  });
});

/** The card's token count, without the "≈" an estimate carries while no provider count came. */
async function tokens(cardLocator: Locator): Promise<string> {
  const shown =
    (await cardLocator
      .getByText("tokens", { exact: true })
      .locator("xpath=following-sibling::span")
      .textContent()) ?? "";
  return shown.replace(/^≈/, "");
}
