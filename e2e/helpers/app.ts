import type { Locator, Page } from "playwright-core";

// User verbs: what a person does in the window, so tests read as steps.

export interface ModelInput {
  /** Label of a provider preset button ("OpenAI", "Anthropic", ...). */
  preset: string;
  name: string;
  model: string;
  baseUrl?: string;
  apiKey?: string;
  /** Index into the colour choices, 0 to 7. */
  colorIndex?: number;
  /** Index into the icon choices, 0 to 9. */
  iconIndex?: number;
  useProxy?: boolean;
  /** Prices per million input and output tokens, and the currency. */
  price?: { input: string; output: string; currency: string };
}

export function dialog(page: Page): Locator {
  return page.getByRole("dialog");
}

export async function openModelDialog(page: Page): Promise<Locator> {
  await page.getByRole("button", { name: "模型配置", exact: true }).click();
  const panel = dialog(page);
  await panel.waitFor();
  return panel;
}

export async function closeModelDialog(page: Page): Promise<void> {
  await page.keyboard.press("Escape");
  await dialog(page).waitFor({ state: "detached" });
}

/** Adds one model through the dialog, which must be open. */
export async function addModel(page: Page, input: ModelInput): Promise<void> {
  const panel = dialog(page);
  await panel.getByRole("button", { name: "添加模型" }).click();
  if (input.iconIndex !== undefined) {
    await panel.getByRole("button", { name: "选择图标" }).click();
    await panel.getByTestId("icon-grid").locator("button").nth(input.iconIndex).click();
  }
  await panel.getByPlaceholder("模型显示名称").fill(input.name);
  if (input.colorIndex !== undefined) {
    await panel.locator("button[aria-pressed][aria-label^='#']").nth(input.colorIndex).click();
  }
  await panel.getByRole("button", { name: input.preset, exact: true }).click();
  if (input.baseUrl !== undefined) await panel.getByLabel("Base URL").fill(input.baseUrl);
  if (input.apiKey !== undefined)
    await panel.getByLabel("API Key", { exact: true }).fill(input.apiKey);
  await panel.getByLabel("Model ID").fill(input.model);
  if (input.useProxy) await panel.getByRole("switch", { name: "通过代理转发请求" }).click();
  if (input.price !== undefined) {
    await panel.getByLabel("输入价格").fill(input.price.input);
    await panel.getByLabel("输出价格").fill(input.price.output);
    await panel.getByLabel("货币").fill(input.price.currency);
  }
  await panel.getByRole("button", { name: "保存" }).click();
  await panel.getByRole("heading", { name: "添加模型" }).waitFor({ state: "detached" });
}

export function messageBox(page: Page): Locator {
  return page.getByPlaceholder("输入消息… (Enter 发送，Shift+Enter 换行)");
}

export async function sendMessage(page: Page, text: string): Promise<void> {
  await messageBox(page).fill(text);
  await messageBox(page).press("Enter");
}

export function stopButton(page: Page): Locator {
  return page.getByRole("button", { name: "停止生成" });
}

export function sendButton(page: Page): Locator {
  return page.getByRole("button", { name: "发送 (Enter)" });
}

/** Waits until no round is streaming any more (the send button is back). */
export async function waitForRoundOver(page: Page, timeout = 60_000): Promise<void> {
  await sendButton(page).waitFor({ timeout });
}

export function lastRound(page: Page): Locator {
  return page.locator("section[data-round-id]").last();
}

/** The card of a model (by its display name) in a round. */
export function card(round: Locator, modelName: string): Locator {
  return round.locator("article").filter({
    has: round.page().locator("header").getByText(modelName, { exact: true }),
  });
}

export function sessionRows(page: Page): Locator {
  return page.locator("li[data-session-id]");
}

export async function newSession(page: Page): Promise<void> {
  await page.getByRole("button", { name: "新对话" }).first().click();
}

/** A model's row in the open dialog, by its display name. */
export function modelRow(page: Page, name: string): Locator {
  return dialog(page)
    .locator("li[data-model-id]")
    .filter({ has: page.getByText(name, { exact: true }) });
}

/**
 * Whether the end of the conversation (below the round whose question is `newestQuestion`, above
 * the padding) is in view. Read in one pass: a page of rounds drawn between two reads moves the
 * view back to the round it showed, so the bottom of the window before it and the newest round
 * after it are not the end in view.
 */
export function isEndInView(page: Page, newestQuestion: string): Promise<boolean> {
  return page.getByTestId("conversation").evaluate((scroller, newest) => {
    const padding = parseFloat(getComputedStyle(scroller).paddingBottom);
    const isAtBottom =
      scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= padding + 1;
    const questions = scroller.querySelectorAll("section[data-round-id] p");
    return isAtBottom && [...questions].some((p) => p.textContent === newest);
  }, newestQuestion);
}

/** Waits until the conversation has stopped scrolling (the smooth scroll to the end is over). */
export async function waitForScrollToSettle(page: Page): Promise<void> {
  await page.waitForFunction(
    () =>
      new Promise<boolean>((resolve) => {
        const area = document.querySelector("[data-testid=conversation]");
        if (!area) return resolve(true);
        const before = area.scrollTop;
        setTimeout(() => resolve(area.scrollTop === before), 300);
      }),
  );
}

/** Changes the model id of a model through the dialog, which must be open. */
export async function changeModelId(page: Page, name: string, model: string): Promise<void> {
  await modelRow(page, name).getByTitle("编辑").click();
  const panel = dialog(page);
  await panel.getByRole("heading", { name: "编辑模型" }).waitFor();
  await panel.getByLabel("Model ID").fill(model);
  await panel.getByRole("button", { name: "保存" }).click();
  await panel.getByRole("heading", { name: "编辑模型" }).waitFor({ state: "detached" });
}

/** One of a card's own controls ("停止此模型", "重试", "复制回答", "展开", "以此继续" ...). */
export function cardButton(cardOf: Locator, name: string): Locator {
  return cardOf.getByRole("button", { name, exact: true });
}

/**
 * The answer text of a card as drawn, with the blocks out of sight in its box: the browser leaves
 * those of a streamed answer unrendered until they come into view, and `innerText` skips them.
 */
export async function answerText(cardOf: Locator): Promise<string> {
  return ((await cardOf.locator("[data-answer]").textContent()) ?? "").trim();
}
