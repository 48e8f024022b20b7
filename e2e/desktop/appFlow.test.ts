import type { WebDriver } from "selenium-webdriver";
import { describe, expect, it } from "vitest";
import type { Sim } from "../helpers/servers";
import type { DesktopApp } from "./helpers/desktopApp";
import { useDesktopWindow } from "./helpers/useDesktopApp";
import { header, simAnswer, simRequests, squeezed } from "./helpers/simRequests";
import {
  addModel,
  screenshotWhenDrawn,
  button,
  cardOf,
  click,
  closeModelDialog,
  conversation,
  DIALOG,
  find,
  hasHostStore,
  heading,
  MESSAGE_BOX,
  modelRow,
  newSession,
  openModelDialog,
  ROUNDS,
  roundCards,
  sendMessage,
  SESSION_ROWS,
  sessionTitles,
  stopRound,
  waitForCard,
  waitForRoundOver,
} from "./helpers/userVerbs";

// A new user's first session in the real window, every round through the bridge (the host
// streams, not the page): each test continues where the previous one ended.

const FAST_LENGTH = 250; // sim-fast's answer length in tokens
const SLOW_MODEL = "sim-slow?len=48"; // about 5 s of answer

let sim: Sim;
let app: DesktopApp;
let session: WebDriver;

useDesktopWindow(
  {
    keyStorage: "keyring",
    session: () => session,
    failureShot: (name) => `failed-${name.slice(0, 40).replace(/\W+/g, "-")}`,
  },
  (started) => ({ sim, app, session } = started),
);

describe("the first session in the desktop window", () => {
  it("shows the setup screen on first start, with one new session and a disabled composer", async () => {
    await find(session, heading("先配置模型"));
    await session.wait(async () => (await sessionTitles(session)).length === 1, 5000);
    expect(await sessionTitles(session)).toEqual(["新对话"]);
    expect(await (await find(session, MESSAGE_BOX)).isEnabled()).toBe(false);
    // The stores live in the host's files, not in the web view's local storage.
    expect(await hasHostStore(session)).toBe(true);
    await screenshotWhenDrawn(session, "01-setup");
  });

  it("adds a fast, a slow and a failing model through the model dialog", async () => {
    await click(session, button("打开模型配置"));
    await find(session, DIALOG);
    await addModel(session, {
      preset: "OpenAI",
      name: "Fast",
      baseUrl: `${sim.origin}/v1`,
      model: "sim-fast",
      apiKey: "sk-fast-0001",
    });
    await addModel(session, {
      preset: "Anthropic",
      name: "Slow",
      baseUrl: sim.origin,
      model: SLOW_MODEL,
      apiKey: "sk-ant-slow-0002",
    });
    await addModel(session, {
      preset: "DeepSeek",
      name: "Limited",
      baseUrl: `${sim.origin}/v1`,
      model: "sim?fault=status:429",
    });
    expect(await session.findElements(modelRow("Fast"))).toHaveLength(1);
    expect(await session.findElements(modelRow("Slow"))).toHaveLength(1);
    expect(await session.findElements(modelRow("Limited"))).toHaveLength(1);
    await screenshotWhenDrawn(session, "02-model-dialog");
    await closeModelDialog(session);
    await find(session, heading("开始对话"));
    expect(await (await find(session, MESSAGE_BOX)).isEnabled()).toBe(true);
  });

  it("streams a round into ranked cards, with the failing model's error card last", async () => {
    const question = "比较一下三个模型的速度";
    await sendMessage(session, question);
    await waitForCard(session, "Slow", (card) => card.status === "streaming" && card.tokens > 2);
    await find(session, button("停止生成"));
    await screenshotWhenDrawn(session, "03-streaming");
    await waitForRoundOver(session);

    const cards = await roundCards(session);
    expect(cards.map((card) => [card.name, card.status, card.rank])).toEqual([
      ["Fast", "done", "1"],
      ["Slow", "done", "2"],
      ["Limited", "error", "3"],
    ]);
    // The status, then the provider's own message rather than its raw JSON body.
    expect(cards[2].alert).toMatch(/^HTTP 429Rate limit reached/);
    expect(cards.every((card) => !card.hasCaret)).toBe(true);

    // The requests came from the host (libcurl), not from the page: no Origin, no browser agent.
    const requests = (await simRequests(sim)).filter((request) => request.method === "POST");
    expect(requests).toHaveLength(3);
    for (const request of requests) {
      expect(header(request, "Origin")).toBeUndefined();
      expect(header(request, "User-Agent") ?? "").not.toContain("AppleWebKit");
    }
    const byPath = (path: string) => requests.filter((request) => request.path === path);
    expect(header(byPath("/v1/messages")[0], "x-api-key")).toBe("sk-ant-slow-0002");
    const bearers = byPath("/v1/chat/completions").map((request) =>
      header(request, "Authorization"),
    );
    expect(bearers).toContain("Bearer sk-fast-0001");

    // Every piece arrived, in order: the card shows the simulator's whole answer.
    expect(squeezed(cards[0].text)).toBe(squeezed(await simAnswer(sim, question, FAST_LENGTH)));
    // The growing answers were made by the Markdown worker, which the window's scheme serves.
    const workerAnswers = await session.executeScript<number>(
      () => performance.getEntriesByName("velmora:markdown-worker-ready").length,
    );
    expect(workerAnswers).toBe(1);
    await screenshotWhenDrawn(session, "04-settled");
  });

  it("stops a slow round mid-stream; the answers keep what they received", async () => {
    await sendMessage(session, "第二个问题：慢慢回答");
    await waitForCard(session, "Slow", (card) => card.status === "streaming" && card.tokens > 3);
    await stopRound(session);
    await find(session, button("发送 (Enter)"), 2000);

    // The caret goes once the last text received is drawn (answers are drawn in turns, so that
    // can be a frame after the status changed); a caret left on a stopped answer fails here.
    const slow = await waitForCard(
      session,
      "Slow",
      (card) => card.status === "done" && !card.hasCaret,
    );
    const cards = await roundCards(session);
    expect(cards.filter((card) => ["streaming", "pending"].includes(card.status))).toEqual([]);
    // Nothing more arrives after the stop.
    await session.sleep(1500);
    expect((await cardOf(session, "Slow")).tokens).toBe(slow.tokens);
    expect(slow.tokens).toBeLessThan(48);
    await screenshotWhenDrawn(session, "05-stopped");
  });

  it("starts a new round after the stop", async () => {
    await sendMessage(session, "第三个问题");
    await waitForCard(session, "Fast", (card) => card.status !== "pending");
    await waitForRoundOver(session);
    const cards = await roundCards(session);
    expect(cards.map((card) => [card.name, card.status])).toEqual([
      ["Fast", "done"],
      ["Slow", "done"],
      ["Limited", "error"],
    ]);
    expect(await session.findElements(ROUNDS)).toHaveLength(3);
  });

  it("creates, switches and deletes sessions", async () => {
    await newSession(session);
    await session.wait(async () => (await sessionTitles(session)).length === 2, 5000);
    const rows = await session.findElements(SESSION_ROWS);
    expect(await rows[0].getAttribute("aria-current")).toBe("true");
    await find(session, heading("开始对话"));

    await sendMessage(session, "另一个会话里的问题");
    await waitForRoundOver(session);
    expect(await sessionTitles(session)).toEqual(["另一个会话里的问题", "比较一下三个模型的速度"]);

    await (await session.findElements(SESSION_ROWS))[1].click();
    await session.wait(async () => (await session.findElements(ROUNDS)).length === 3, 5000);
    await screenshotWhenDrawn(session, "06-sessions");

    const first = (await session.findElements(SESSION_ROWS))[0];
    await session.actions().move({ origin: first }).perform();
    await (await first.findElement(button("删除对话"))).click();
    await session.wait(async () => (await sessionTitles(session)).length === 1, 5000);
    expect(await sessionTitles(session)).toEqual(["比较一下三个模型的速度"]);
    const [remaining] = await session.findElements(SESSION_ROWS);
    expect(await remaining.getAttribute("aria-current")).toBe("true");
  });

  it("finds sessions, rounds and models as they were after closing and starting again", async () => {
    const before = await conversation(session);
    const titles = await sessionTitles(session);
    expect(before).toHaveLength(3);
    await app.closeWindow(session);

    session = await app.open();
    await session.wait(async () => (await session.findElements(ROUNDS)).length === 3, 10_000);
    expect(await conversation(session)).toEqual(before);
    expect(await sessionTitles(session)).toEqual(titles);
    await screenshotWhenDrawn(session, "07-after-restart");

    await openModelDialog(session);
    for (const name of ["Fast", "Slow", "Limited"]) {
      expect(await session.findElements(modelRow(name))).toHaveLength(1);
    }
    await closeModelDialog(session);

    // And it still streams.
    await sendMessage(session, "重启之后的问题");
    await waitForRoundOver(session);
    expect((await cardOf(session, "Fast")).status).toBe("done");
  });
});
