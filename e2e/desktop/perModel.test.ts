import { By, Key, type WebDriver } from "selenium-webdriver";
import { describe, expect, it } from "vitest";
import type { Sim } from "../helpers/servers";
import { useDesktopWindow } from "./helpers/useDesktopApp";
import { clearSimRequests, simRequests, squeezed } from "./helpers/simRequests";
import {
  addModel,
  button,
  cardButton,
  cardOf,
  changeModelId,
  chord,
  click,
  closeModelDialog,
  DIALOG,
  find,
  isComposerFocused,
  MESSAGE_BOX,
  openModelDialog,
  sendMessage,
  SESSION_ROWS,
  screenshotWhenDrawn,
  waitForCard,
  waitForRoundOver,
  waitGone,
} from "./helpers/userVerbs";

// One model of a round in the real window, every stream run by the host: stop it while the
// others go on, retry it, carry the conversation on with a chosen answer, read one answer large,
// and the keyboard. Each test continues where the previous one ended.

const TURTLE = "sim-slow?len=2000&kind=markdown&ttft=100";
const HARE = "sim-medium?len=400";

let sim: Sim;
let session: WebDriver;

useDesktopWindow(
  {
    keyStorage: "key-file",
    session: () => session,
    failureShot: (name) => `failed-per-model-${name.slice(0, 24)}`,
  },
  (started) => ({ sim, session } = started),
);

interface ChatBody {
  model: string;
  messages: Array<{ role: string; content: string }>;
}

async function chatRequests(): Promise<Array<{ body: ChatBody; end: { outcome: string } | null }>> {
  return (await simRequests(sim))
    .filter((request) => request.path.endsWith("/chat/completions"))
    .map((request) => ({
      body: JSON.parse(request.body) as ChatBody,
      end: (request as { end?: { outcome: string } | null }).end ?? null,
    }));
}

async function answerEnd(model: string) {
  return (await chatRequests()).find((request) => request.body.model === model)?.end ?? null;
}

const FIRST = "第一个问题：请详细说明";
const HELP = By.css("[data-shortcut-help]");

describe("one model of a round, in the window", () => {
  it("stops one of three: the host closes its stream at the simulator, the others finish", async () => {
    await click(session, button("打开模型配置"));
    await find(session, DIALOG);
    for (const [name, model] of [
      ["Turtle", TURTLE],
      ["Hare", HARE],
      ["Limited", "sim?fault=status:429"],
    ]) {
      await addModel(session, { preset: "OpenAI", name, baseUrl: `${sim.origin}/v1`, model });
    }
    await closeModelDialog(session);
    await clearSimRequests(sim);

    await sendMessage(session, FIRST);
    await waitForCard(session, "Turtle", (card) => card.status === "streaming" && card.tokens > 3);
    await waitForCard(session, "Hare", (card) => card.status === "streaming");
    expect(await answerEnd(TURTLE)).toBeNull();

    await click(session, cardButton("Turtle", "停止此模型"));
    const stoppedAt = Date.now();
    await session.wait(async () => (await answerEnd(TURTLE))?.outcome === "client-closed", 3000);
    console.info(`stop to the simulator's end of the stream: ${Date.now() - stoppedAt} ms`);
    expect(await answerEnd(HARE)).toBeNull();
    expect((await cardOf(session, "Hare")).status).toBe("streaming");
    const turtle = await waitForCard(session, "Turtle", (card) => card.status === "done");
    await find(session, button("停止生成"));
    await screenshotWhenDrawn(session, "per-model-stop-one");

    await waitForRoundOver(session);
    expect(await answerEnd(HARE)).toMatchObject({ outcome: "complete" });
    expect((await cardOf(session, "Turtle")).tokens).toBe(turtle.tokens);
    const stopped = await session.executeScript<string[]>(
      `return [...document.querySelectorAll("article[data-stopped]")]
         .map((card) => card.querySelector("header span.font-medium").textContent)`,
    );
    expect(stopped).toEqual(["Turtle"]);
  });

  it("retries the 429 card after its model id is switched to a working one", async () => {
    expect((await cardOf(session, "Limited")).alert).toMatch(/^HTTP 429Rate limit reached/);
    await openModelDialog(session);
    await changeModelId(session, "Limited", "sim-fast?len=40");
    await closeModelDialog(session);
    await clearSimRequests(sim);

    await click(session, cardButton("Limited", "重试"));
    const limited = await waitForCard(session, "Limited", (card) => card.status === "done", 20_000);
    expect(limited.alert).toBeNull();
    const [request] = await chatRequests();
    expect(request.body.model).toBe("sim-fast?len=40");
    expect(request.body.messages).toEqual([{ role: "user", content: FIRST }]);
    await waitForRoundOver(session);
    await screenshotWhenDrawn(session, "per-model-retry");
  });

  it("carries on with the chosen answer; a stopped one only when chosen", async () => {
    const hareFirst = squeezed((await cardOf(session, "Hare")).text);
    await clearSimRequests(sim);
    await sendMessage(session, "第二个问题");
    await session.wait(async () => (await chatRequests()).length === 3, 10_000);
    for (const { body } of await chatRequests()) {
      // Turtle, listed first, was stopped: Hare's complete answer is carried on.
      expect(body.messages.map((m) => m.role)).toEqual(["user", "assistant", "user"]);
      expect(squeezed(body.messages[1].content)).toBe(hareFirst);
    }
    await waitForCard(session, "Hare", (card) => card.status === "streaming" && card.tokens > 2);
    // Escape in the composer stops the whole round.
    await (await find(session, MESSAGE_BOX)).sendKeys(Key.ESCAPE);
    await find(session, button("发送 (Enter)"), 3000);
    // The stopped cards take their last text and final ranks in turn: choose once they are still.
    await waitForRoundOver(session, 10_000);

    await click(session, cardButton("Hare", "以此继续"));
    await find(session, cardButton("Hare", "已选用"));
    const chosen = squeezed((await cardOf(session, "Hare")).text);
    expect(chosen.length).toBeGreaterThan(0);
    await screenshotWhenDrawn(session, "per-model-chosen-answer");

    await clearSimRequests(sim);
    await sendMessage(session, "第三个问题");
    await session.wait(async () => (await chatRequests()).length === 3, 10_000);
    for (const { body } of await chatRequests()) {
      expect(body.messages.map((m) => m.role)).toEqual([
        "user",
        "assistant",
        "user",
        "assistant",
        "user",
      ]);
      expect(squeezed(body.messages[3].content)).toBe(chosen);
    }
    await click(session, button("停止生成"));
    await find(session, button("发送 (Enter)"), 3000);
  });

  it("expands a card to the round's full width; Escape closes it", async () => {
    const width = () =>
      session.executeScript<number[]>(
        `const round = document.querySelectorAll("section[data-round-id]")[1];
         const card = [...round.querySelectorAll("article")].find(
           (a) => a.querySelector("header span.font-medium").textContent === "Hare");
         return [card.getBoundingClientRect().width,
                 round.querySelector("[data-card-grid]").getBoundingClientRect().width];`,
      );
    const [before, grid] = await width();
    expect(before).toBeLessThan(grid / 2);
    await click(session, cardButton("Hare", "放大阅读", 1));
    await session.wait(async () => {
      const [now, full] = await width();
      return Math.abs(now - full) < 1;
    }, 5000);
    await screenshotWhenDrawn(session, "per-model-focus-view");
    await session.actions().sendKeys(Key.ESCAPE).perform();
    await session.wait(async () => Math.abs((await width())[0] - before) < 1, 5000);
  });

  it("keyboard: Ctrl+K focuses the composer, Ctrl+/ lists the shortcuts, Ctrl+N starts a session", async () => {
    await session.executeScript(`document.activeElement?.blur()`);
    await chord(session, Key.CONTROL, "k");
    expect(await isComposerFocused(session)).toBe(true);

    await chord(session, Key.CONTROL, "/");
    const help = await find(session, HELP);
    expect(await help.getText()).toContain("Ctrl+N");
    await session.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(session, HELP);

    await chord(session, Key.CONTROL, ",");
    await find(session, DIALOG);
    await closeModelDialog(session);

    const before = (await session.findElements(SESSION_ROWS)).length;
    await chord(session, Key.CONTROL, "n");
    await session.wait(
      async () => (await session.findElements(SESSION_ROWS)).length === before + 1,
      5000,
    );
    await session.wait(() => isComposerFocused(session), 5000);
  });
});
