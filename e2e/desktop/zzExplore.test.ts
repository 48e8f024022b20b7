import { it } from "vitest";
import { startSim } from "../helpers/servers";
import { screenshot } from "./desktopSession";
import { DesktopApp } from "./helpers/desktopApp";
import {
  addModel,
  button,
  click,
  closeModelDialog,
  DIALOG,
  find,
  sendMessage,
  waitForCard,
  waitForRoundOver,
  openModelDialog,
  ROUNDS,
} from "./helpers/userVerbs";

it("explore", async () => {
  const sim = await startSim();
  const app = await DesktopApp.start("keyring");
  let session = await app.open();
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
    model: "sim-slow?len=2000",
  });
  await closeModelDialog(session);
  await sendMessage(session, "慢慢说，说很久");
  await waitForCard(session, "Turtle", (card) => card.status === "streaming" && card.tokens > 4);
  await session.sleep(2500);
  await app.closeWindow(session, 5000);
  session = await app.open();
  await session.wait(async () => (await session.findElements(ROUNDS)).length === 2, 10_000);
  for (let i = 0; i < 6; i++) {
    const info = await session.executeScript(
      `const a = document.querySelector("[data-testid=conversation]"); return a ? [a.scrollTop, a.scrollHeight, a.clientHeight] : null`,
    );
    console.log(i, JSON.stringify(info));
    await screenshot(session, `explore-${i}`);
    await session.sleep(700);
  }
  await session.quit();
  await app.stop();
  await sim.stop();
}, 120000);
