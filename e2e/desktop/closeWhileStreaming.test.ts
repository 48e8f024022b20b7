import type { WebDriver } from "selenium-webdriver";
import { describe, expect, it } from "vitest";
import type { Sim } from "../helpers/servers";
import type { DesktopApp } from "./helpers/desktopApp";
import { useDesktopApp } from "./helpers/useDesktopApp";
import { simAnswer, squeezed } from "./helpers/simRequests";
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
  openModelDialog,
  ROUNDS,
  sendMessage,
  waitForCard,
  waitForRoundOver,
} from "./helpers/userVerbs";

// Closing the window while a model is still answering: the process ends promptly (running
// transfers do not hold it up) and the next start shows everything stored before the close,
// the interrupted answer included up to its last write.

const LONG_ANSWER = 2000; // tokens: minutes of answer at sim-slow's pace
const CLOSE_LIMIT_MS = 5000;

let sim: Sim;
let app: DesktopApp;
let session: WebDriver | null = null;

useDesktopApp(
  {
    keyStorage: "keyring",
    session: () => session,
    failureShot: () => "failed-close-while-streaming",
  },
  (started) => ({ sim, app } = started),
);

describe("closing the window while a round streams", () => {
  it("ends the process promptly and keeps the rounds and the interrupted text", async () => {
    session = await app.open();
    await click(session, button("打开模型配置"));
    await find(session, DIALOG);
    await addModel(session, {
      preset: "OpenAI",
      name: "Hare",
      baseUrl: `${sim.origin}/v1`,
      model: "sim-fast?len=40",
    });
    await closeModelDialog(session);
    await sendMessage(session, "先来一个完整的回合");
    await waitForRoundOver(session);

    await openModelDialog(session);
    await addModel(session, {
      preset: "OpenAI",
      name: "Turtle",
      baseUrl: `${sim.origin}/v1`,
      model: `sim-slow?len=${LONG_ANSWER}`,
    });
    await closeModelDialog(session);
    const question = "慢慢说，说很久";
    await sendMessage(session, question);
    await waitForCard(session, "Turtle", (card) => card.status === "streaming" && card.tokens > 4);
    await waitForCard(session, "Hare", (card) => card.status === "done");

    // The host keeps the stores in its files, and the page writes its last text as the window
    // closes: what was shown at the close is what the next start shows, or more.
    expect(await hasHostStore(session)).toBe(true);
    const shownAtClose = (await cardOf(session, "Turtle")).text;
    const finishedRound = (await conversation(session))[0];
    await screenshotWhenDrawn(session, "close-01-before");

    await app.closeWindow(session, CLOSE_LIMIT_MS);
    session = await app.open();
    await session.wait(async () => (await session!.findElements(ROUNDS)).length === 2, 10_000);
    await waitForCard(session, "Turtle", (card) => card.text.length > 0);
    await screenshotWhenDrawn(session, "close-02-after-restart");

    expect((await conversation(session))[0]).toEqual(finishedRound);
    const interrupted = await cardOf(session, "Turtle");
    // It went away with the window: no error was made up for it while the page was torn down,
    // and no stream runs for it now, so it reads as ended rather than streaming forever.
    expect(interrupted.alert).toBeNull();
    expect(interrupted.status).toBe("done");
    const kept = squeezed(interrupted.text);
    const whole = squeezed(await simAnswer(sim, question, LONG_ANSWER));
    expect(squeezed(shownAtClose).length).toBeGreaterThan(0);
    expect(kept.startsWith(squeezed(shownAtClose))).toBe(true);
    expect(whole.startsWith(kept)).toBe(true);
    expect(kept.length).toBeLessThan(whole.length);
  });
});
