import { By, Key, until, type WebDriver, type WebElement } from "selenium-webdriver";
import { screenshot } from "../desktopSession";

// User verbs for the desktop window, driven through WebDriver: what a person does, so the tests
// read as steps. They mirror e2e/helpers/app.ts, which does the same with Playwright.

const UI_TIMEOUT = 20_000;

/** A text as an XPath literal. */
function literal(text: string): string {
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text
    .split('"')
    .map((part) => `"${part}"`)
    .join(`, '"', `)})`;
}

/** A button named `name` by its label, its title or its own text. */
export function button(name: string): By {
  const n = literal(name);
  return By.xpath(`//button[@aria-label=${n} or @title=${n} or normalize-space(.)=${n}]`);
}

export function byLabel(label: string): By {
  return By.xpath(`//*[@aria-label=${literal(label)}]`);
}

export function heading(text: string): By {
  return By.xpath(`//*[self::h1 or self::h2 or self::h3][normalize-space(.)=${literal(text)}]`);
}

export const DIALOG = By.css("[role=dialog]");
export const MESSAGE_BOX = By.css("textarea[placeholder^='输入消息']");
export const SESSION_ROWS = By.css("li[data-session-id]");
export const ROUNDS = By.css("section[data-round-id]");

export async function find(session: WebDriver, locator: By, timeout = UI_TIMEOUT) {
  const element = await session.wait(until.elementLocated(locator), timeout);
  await session.wait(until.elementIsVisible(element), timeout);
  return element;
}

/** Clicks an element after scrolling it to the middle of its scroll area, as a person would. */
export async function press(session: WebDriver, element: WebElement): Promise<void> {
  await session.executeScript(`arguments[0].scrollIntoView({ block: "center" })`, element);
  await element.click();
}

export async function click(session: WebDriver, locator: By): Promise<void> {
  await press(session, await find(session, locator));
}

/** Replaces the text of an input field by typing, as a person does. */
export async function fill(element: WebElement, text: string): Promise<void> {
  await element
    .getDriver()
    .executeScript(`arguments[0].scrollIntoView({ block: "center" })`, element);
  await element.click();
  await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text) await element.sendKeys(text);
}

export async function waitGone(session: WebDriver, locator: By, timeout = UI_TIMEOUT) {
  await session.wait(
    async () => (await session.findElements(locator)).length === 0,
    timeout,
    `still shown: ${locator}`,
  );
}

export async function openModelDialog(session: WebDriver): Promise<WebElement> {
  await click(session, button("模型配置"));
  return find(session, DIALOG);
}

export async function closeModelDialog(session: WebDriver): Promise<void> {
  await session.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(session, DIALOG);
}

export interface ModelInput {
  /** Label of a provider preset button ("OpenAI", "Anthropic", ...). */
  preset: string;
  name: string;
  model: string;
  baseUrl: string;
  apiKey?: string;
}

/** Adds one model through the dialog, which must be open. */
export async function addModel(session: WebDriver, input: ModelInput): Promise<void> {
  const panel = await find(session, DIALOG);
  await press(session, await panel.findElement(button("添加模型")));
  await find(session, heading("添加模型"));
  await fill(await panel.findElement(byLabel("模型显示名称")), input.name);
  await press(session, await panel.findElement(button(input.preset)));
  await fill(await panel.findElement(byLabel("Base URL")), input.baseUrl);
  if (input.apiKey !== undefined) {
    await fill(await panel.findElement(By.css("input[aria-label='API Key']")), input.apiKey);
  }
  await fill(await panel.findElement(byLabel("Model ID")), input.model);
  await press(session, await panel.findElement(button("保存")));
  await waitGone(session, heading("添加模型"));
}

/** A model's row in the open dialog, by its display name. */
export function modelRow(name: string): By {
  return By.xpath(modelRowPath(name));
}

function modelRowPath(name: string): string {
  return `//*[@role="dialog"]//li[@data-model-id][.//span[normalize-space(.)=${literal(name)}]]`;
}

/** Sends a message and waits until its round is on screen. */
export async function sendMessage(session: WebDriver, text: string): Promise<void> {
  const before = (await session.findElements(ROUNDS)).length;
  const box = await find(session, MESSAGE_BOX);
  await fill(box, text);
  await box.sendKeys(Key.ENTER);
  await session.wait(
    async () => (await session.findElements(ROUNDS)).length > before,
    UI_TIMEOUT,
    "the message started no round",
  );
}

export async function stopRound(session: WebDriver): Promise<void> {
  await click(session, button("停止生成"));
}

/** Waits until the last round is over: every card settled and the send button back. */
export async function waitForRoundOver(session: WebDriver, timeout = 60_000): Promise<void> {
  await session.wait(
    async () => {
      const cards = await roundCards(session);
      // Over for the eye too: the last text drawn (the caret goes with it).
      return (
        cards.length > 0 &&
        cards.every((card) => (card.status === "done" || card.status === "error") && !card.hasCaret)
      );
    },
    timeout,
    "the round did not end",
  );
  await find(session, button("发送 (Enter)"), timeout);
}

export async function newSession(session: WebDriver): Promise<void> {
  await click(session, button("新对话"));
}

export interface CardView {
  name: string;
  status: string;
  rank: string | null;
  rankText: string;
  /** The text of the card's alert (its error), or null. */
  alert: string | null;
  tokens: number;
  /** The answer as shown (its text content). */
  text: string;
  hasCaret: boolean;
}

/** The cards of a round as shown, in their order on screen (the last round by default). */
export async function roundCards(session: WebDriver, index = -1): Promise<CardView[]> {
  return (await shownRound(session, index)).cards;
}

/**
 * A drawn round's question and cards, read in one pass: the round window may draw other rounds
 * between two reads, so a question read apart from its cards could belong to another round.
 */
export async function shownRound(
  session: WebDriver,
  index = -1,
): Promise<{ question: string | null; cards: CardView[] }> {
  return session.executeScript(
    `const rounds = document.querySelectorAll("section[data-round-id]");
     const round = rounds[arguments[0] < 0 ? rounds.length + arguments[0] : arguments[0]];
     if (!round) return { question: null, cards: [] };
     // Cards stay in model order in the DOM; the ranking places them with CSS order.
     const onScreen = [...round.querySelectorAll("article")].sort(
       (a, b) => Number(getComputedStyle(a).order) - Number(getComputedStyle(b).order),
     );
     const cards = onScreen.map((card) => {
       const strip = card.querySelector("[role=img][aria-label]");
       const tokens = /(\\d+) tokens/.exec(strip ? strip.getAttribute("aria-label") : "");
       const badge = card.querySelector("[data-rank]");
       const answer = card.querySelector(".markdown-answer");
       return {
         name: card.querySelector("header span.font-medium").textContent,
         status: card.dataset.status,
         rank: badge ? badge.getAttribute("data-rank") : null,
         rankText: badge ? badge.textContent : "",
         alert: card.querySelector("[role=alert]")?.textContent ?? null,
         tokens: tokens ? Number(tokens[1]) : 0,
         text: answer ? answer.textContent : "",
         hasCaret: !!card.querySelector("[data-testid=stream-caret]"),
       };
     });
     return { question: round.querySelector("p").textContent, cards };`,
    index,
  );
}

export async function cardOf(session: WebDriver, name: string, index = -1): Promise<CardView> {
  const found = (await roundCards(session, index)).find((card) => card.name === name);
  if (!found) throw new Error(`no card "${name}" in round ${index}`);
  return found;
}

/** Waits until `check` holds for the card of `name` in the last round, and returns that card. */
export async function waitForCard(
  session: WebDriver,
  name: string,
  check: (card: CardView) => boolean,
  timeout = UI_TIMEOUT,
): Promise<CardView> {
  let last: CardView | undefined;
  await session.wait(
    async () => {
      last = (await roundCards(session)).find((card) => card.name === name);
      return last !== undefined && check(last);
    },
    timeout,
    `card "${name}" never reached the expected state`,
  );
  return last!;
}

/**
 * Waits until every answer of the drawn rounds is drawn: a conversation that opens with stored
 * answers draws those on screen first and the others in turn right after.
 */
export async function waitForAnswersDrawn(session: WebDriver): Promise<void> {
  await session.wait(
    async () =>
      (await session.findElements(By.css("[data-testid=answer-awaiting-draw]"))).length === 0,
    UI_TIMEOUT,
    "stored answers were not drawn",
  );
}

/**
 * What the conversation shows once its answers are drawn: per round, the question and every card
 * (text included).
 */
export async function conversation(session: WebDriver): Promise<unknown[]> {
  await waitForAnswersDrawn(session);
  const count = (await session.findElements(ROUNDS)).length;
  const rounds = [];
  for (let index = 0; index < count; index++) {
    const question = await session.executeScript(
      `return document.querySelectorAll("section[data-round-id]")[arguments[0]].querySelector("p").textContent`,
      index,
    );
    rounds.push({ question, cards: await roundCards(session, index) });
  }
  return rounds;
}

export async function sessionTitles(session: WebDriver): Promise<string[]> {
  return session.executeScript(
    `return [...document.querySelectorAll("li[data-session-id]")].map((row) => row.textContent)`,
  );
}

/** Whether the page keeps its stores in the host's files (else in the web view's local storage). */
export async function hasHostStore(session: WebDriver): Promise<boolean> {
  return session.executeScript(
    `const boot = window.__VELMORA_BOOT__;
     return !!boot && boot.stores !== null && typeof boot.stores === "object"`,
  );
}

/** Whether the page got the host's history database with its boot data. */
export async function hasHostHistory(session: WebDriver): Promise<boolean> {
  return session.executeScript(
    `const boot = window.__VELMORA_BOOT__;
     return !!boot && boot.history !== null && typeof boot.history === "object"`,
  );
}

/** The whole stored history as the host exports it (the sessions envelope), read in the page. */
export async function exportedHistory<T = unknown>(session: WebDriver): Promise<T> {
  const text = await session.executeAsyncScript<string>(
    `const done = arguments[0];
     Promise.resolve(window.__velmoraFlush && window.__velmoraFlush())
       .then(() => window.__VELMORA_IPC__.invoke("history_export", {}))
       .then((answer) => done(answer.text), (error) => done("failed: " + String(error)));`,
  );
  if (text.startsWith("failed: ")) throw new Error(text);
  return JSON.parse(text) as T;
}

const TWO_FRAMES = `const done = arguments[0];
  requestAnimationFrame(() => requestAnimationFrame(() => done()));`;

/**
 * Saves test-artifacts/desktop-<name>.png once the window shows what the page holds now: the
 * snapshot is what the compositor last drew, which on a busy machine can be seconds old, so it
 * waits for two drawn frames, lets fade-ins end, and waits for two more.
 */
export async function screenshotWhenDrawn(session: WebDriver, name: string): Promise<string> {
  await session.executeAsyncScript(TWO_FRAMES);
  await session.sleep(500);
  await session.executeAsyncScript(TWO_FRAMES);
  return screenshot(session, name);
}

/**
 * One of a card's own controls ("停止此模型", "重试", "展开", "以此继续" ...) in a round: the last
 * one, or the one at `roundIndex` from the top.
 */
export function cardButton(name: string, label: string, roundIndex = -1): By {
  const round = `(//section[@data-round-id])[${roundIndex < 0 ? "last()" : roundIndex + 1}]`;
  return By.xpath(
    `${round}//article[.//header//span[normalize-space(.)=${literal(name)}]]` +
      `//button[@aria-label=${literal(label)} or normalize-space(.)=${literal(label)}]`,
  );
}

/** Changes a model's id in the open dialog. */
export async function changeModelId(session: WebDriver, name: string, model: string) {
  await click(session, By.xpath(`${modelRowPath(name)}//button[@title="编辑"]`));
  await find(session, heading("编辑模型"));
  const panel = await find(session, DIALOG);
  await fill(await panel.findElement(byLabel("Model ID")), model);
  await press(session, await panel.findElement(button("保存")));
  await waitGone(session, heading("编辑模型"));
}

/** Presses a key chord in the window (modifiers first), as a person does. */
export async function chord(session: WebDriver, modifier: string, key: string): Promise<void> {
  await session.actions().keyDown(modifier).sendKeys(key).keyUp(modifier).perform();
}

/** Whether the composer's text box has the keyboard focus. */
export async function isComposerFocused(session: WebDriver): Promise<boolean> {
  return session.executeScript(
    `return document.activeElement === document.querySelector("textarea[placeholder^='输入消息']")`,
  );
}
