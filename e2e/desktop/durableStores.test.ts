import { readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, type WebDriver } from "selenium-webdriver";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSim, type Sim } from "../helpers/servers";
import { openApp, screenshot, startWebDriver, type Driver } from "./desktopSession";
import { DesktopApp } from "./helpers/desktopApp";
import { simAnswer, squeezed } from "./helpers/simRequests";
import {
  cardOf,
  click,
  conversation,
  exportedHistory,
  find,
  hasHostHistory,
  hasHostStore,
  ROUNDS,
  sendMessage,
  SESSION_ROWS,
  shownRound,
  waitForCard,
  waitForRoundOver,
  type CardView,
} from "./helpers/userVerbs";
import {
  CONFIG_FILE,
  FIXTURE_MODELS,
  HISTORY_FILE,
  SESSIONS_FILE,
  configEnvelope,
  historyAnswer,
  historyEnvelope,
  historyQuestion,
  historySessionId,
  writeStores,
} from "./storeFixtures";

// The host keeps the conversations in its history database and the settings in a file of its data
// folder. What the page wrote is there after the window closes right after a round; a kill while
// an answer streams loses at most the last ~300 ms of its text; a long history left by an earlier
// version as a store file is imported at the first start; the next start shows it all. A damaged
// database is kept aside; a second process that cannot own the data only reads it.

// A long history: 2,000 rounds in 20 sessions of 100, three Chinese answers of 1,000 characters
// each: about 22 MB of UTF-8, three times what local storage could hold.
const HISTORY_SESSIONS = 20;
const ROUNDS_PER_SESSION = 100;
const ANSWER_CHARACTERS = 1000;
const HISTORY_ROUNDS = HISTORY_SESSIONS * ROUNDS_PER_SESSION;
const LOCAL_STORAGE_LIMIT = 5 * 1024 * 1024; // bytes, two per Chinese character

const ANSWER_TOKENS = 60;
/** The answer streamed when the process is killed: 600 tokens at 40 per second, 15 s. */
const KILL_TOKENS_PER_SECOND = 40;
const KILL_MODEL = `sim?tps=${KILL_TOKENS_PER_SECOND}&len=600`;
/** Text the page writes at most this long after it arrived (the writer's interval). */
const WRITE_INTERVAL_MS = 300;
/** The batch on its way when the process dies: its commit may not have finished yet. */
const COMMIT_ALLOWANCE_MS = 100;

interface StoredRound {
  userMessage: string;
  responses: Array<{ llmId: string; content: string; status: string }>;
}
interface StoredSessions {
  state: { sessions: Array<{ id: string; rounds: StoredRound[] }>; currentSessionId: string };
  version: number;
}

/** The question of the newest round drawn, at the bottom of the conversation. */
function lastShownQuestion(driver: WebDriver): Promise<string | null> {
  return driver.executeScript(
    `const rounds = document.querySelectorAll("section[data-round-id]");
     return rounds.length ? rounds[rounds.length - 1].querySelector("p").textContent : null`,
  );
}

let sim: Sim;
let app: DesktopApp | null = null;
let session: WebDriver | null = null;
let secondDriver: Driver | null = null;

beforeAll(async () => {
  sim = await startSim();
});

afterEach(async (context) => {
  if (session && context.task.result?.state === "fail") {
    await screenshot(session, "failed-durable-stores").catch(() => undefined);
  }
  await session?.quit().catch(() => undefined);
  session = null;
  await secondDriver?.stop();
  secondDriver = null;
  await app?.stop();
  app = null;
});

afterAll(async () => {
  await sim?.stop();
});

/** The sidebar row of session `index` of the long history (0: the oldest). */
function sessionRow(index: number): By {
  return By.css(`li[data-session-id="${historySessionId(index)}"]`);
}

function storeFolder(): string {
  return join(app!.dataFolder, "store");
}

/** What the history database holds, read through the host's export in the open window. */
function readSessions(from: WebDriver): Promise<StoredSessions> {
  return exportedHistory<StoredSessions>(from);
}

function allRounds(stored: StoredSessions): StoredRound[] {
  return stored.state.sessions.flatMap((entry) => entry.rounds);
}

/** A start with the fixture models answering from the simulator, and the given history. */
async function startWithStores(
  sessions: string,
  model = `sim-fast?len=${ANSWER_TOKENS}`,
): Promise<DesktopApp> {
  const started = await DesktopApp.start("keyring");
  const config = configEnvelope(`${sim.origin}/v1`, model);
  writeStores(started.dataFolder, sessions, config);
  return started;
}

describe("the host's history database", () => {
  it("keeps a session written through the UI whole when the window closes right after its last round", async () => {
    app = await startWithStores(historyEnvelope(1, 0, 0));
    session = await app.open();
    expect(await hasHostStore(session)).toBe(true);
    expect(await hasHostHistory(session)).toBe(true);

    const questions = ["持久化检查：第一个问题", "持久化检查：第二个问题，然后立刻关闭窗口"];
    for (const question of questions) {
      await sendMessage(session, question);
      await waitForRoundOver(session);
    }
    const shown = await conversation(session);
    // Right after the last round ended: its last pieces were written only moments ago.
    const closedAfter = await app.closeWindow(session, 5000);
    session = null;
    console.log(`closed ${closedAfter} ms after the close request`);

    session = await app.open();
    const stored = await readSessions(session);
    const current = stored.state.sessions.find(
      (entry) => entry.id === stored.state.currentSessionId,
    );
    expect(current?.rounds.map((round) => round.userMessage)).toEqual(questions);
    for (const [index, round] of current!.rounds.entries()) {
      const answer = await simAnswer(sim, questions[index], ANSWER_TOKENS);
      expect(round.responses.map((response) => response.llmId)).toEqual(
        FIXTURE_MODELS.map((model) => model.id),
      );
      for (const response of round.responses) {
        expect(response.status).toBe("done");
        expect(response.content).toBe(answer);
      }
    }

    await session.wait(async () => (await session!.findElements(ROUNDS)).length === 2, 20_000);
    await waitForRoundOver(session);
    expect(await conversation(session)).toEqual(shown);
    await session.sleep(1000); // the rounds fade in
    await screenshot(session, "durable-01-session-after-restart");
  });

  it("imports a 2,000-round store file, shows it, and loses at most ~300 ms of text to a kill mid-stream", async () => {
    const history = historyEnvelope(HISTORY_SESSIONS, ROUNDS_PER_SESSION, ANSWER_CHARACTERS);
    expect(history.length * 2).toBeGreaterThan(3 * LOCAL_STORAGE_LIMIT);
    app = await startWithStores(history, KILL_MODEL);
    session = await app.open();
    expect(await hasHostHistory(session)).toBe(true);
    // The earlier file was imported at this first start and kept aside under a new name.
    expect(
      readdirSync(storeFolder()).filter((name) => name.startsWith(`${SESSIONS_FILE}.imported-`)),
    ).toHaveLength(1);

    // The newest session is open, with its last round at the bottom (only the rounds near the
    // visible part are drawn).
    await session.wait(
      async () => (await lastShownQuestion(session!)) === historyQuestion(HISTORY_ROUNDS - 1),
      60_000,
    );
    expect(await session.findElements(SESSION_ROWS)).toHaveLength(HISTORY_SESSIONS);
    const lastQuestion = await session.executeScript(
      `const rounds = document.querySelectorAll("section[data-round-id]");
       return rounds[rounds.length - 1].querySelector("p").textContent`,
    );
    expect(lastQuestion).toBe(historyQuestion(HISTORY_ROUNDS - 1));
    await session.sleep(1000);
    await screenshot(session, "durable-02-long-history");

    // The oldest session still holds the very first round, every answer whole: scrolled up to
    // the top, page by page, as a user reading back would.
    await click(session, sessionRow(0));
    let firstCards: CardView[] = [];
    await session.wait(async () => {
      await session!.executeScript(
        `const area = document.querySelector("[data-testid=conversation]");
         if (area) area.scrollTop = 0;`,
      );
      const first = await shownRound(session!, 0);
      firstCards = first.cards;
      return first.question === historyQuestion(0);
    }, 90_000);
    expect(firstCards.map((card) => card.name)).toEqual(FIXTURE_MODELS.map((model) => model.name));
    firstCards.forEach((card, position) =>
      expect(squeezed(card.text)).toBe(squeezed(historyAnswer(0, position, ANSWER_CHARACTERS))),
    );

    // A long answer streams into the newest session; the process is killed in the middle of it,
    // right after the text the card shows was read.
    await click(session, sessionRow(HISTORY_SESSIONS - 1));
    await session.wait(
      async () => (await lastShownQuestion(session!)) === historyQuestion(HISTORY_ROUNDS - 1),
      60_000,
    );
    const question = "写到一半被杀掉";
    await sendMessage(session, question);
    await waitForCard(session, FIXTURE_MODELS[0].name, (card) => card.tokens > 100, 60_000);
    const shown = squeezed((await cardOf(session, FIXTURE_MODELS[0].name)).text);
    process.kill(await app.pid(), "SIGKILL");
    await session.quit().catch(() => undefined);
    session = null;

    session = await app.open();
    const stored = await readSessions(session);
    const rounds = allRounds(stored);
    expect(rounds.length).toBe(HISTORY_ROUNDS + 1);
    expect(rounds.map((round) => round.userMessage).slice(0, 3)).toEqual(
      [
        HISTORY_ROUNDS - ROUNDS_PER_SESSION,
        HISTORY_ROUNDS - ROUNDS_PER_SESSION + 1,
        HISTORY_ROUNDS - ROUNDS_PER_SESSION + 2,
      ].map(historyQuestion),
    );
    const interrupted = rounds.find((round) => round.userMessage === question)!;
    const full = await simAnswer(sim, question, 600);
    const kept = interrupted.responses[0].content;
    // A beginning of the answer, byte for byte, settled as stopped at this start.
    expect(full.startsWith(kept)).toBe(true);
    expect(interrupted.responses[0].status).toBe("done");
    // At most the text of the write interval (and a commit on its way) is missing from what the
    // card showed just before the kill. The card's text is squeezed (no line breaks), so is this.
    const charactersPerMs = (KILL_TOKENS_PER_SECOND * 4) / 1000;
    const allowance = Math.ceil((WRITE_INTERVAL_MS + COMMIT_ALLOWANCE_MS) * charactersPerMs);
    const lost = shown.length - squeezed(kept).length;
    console.log(
      `kill mid-stream: shown ${shown.length}, kept ${squeezed(kept).length} characters (${lost} fewer, allowance ${allowance})`,
    );
    expect(lost).toBeLessThanOrEqual(allowance);
    expect(JSON.parse(readFileSync(join(storeFolder(), CONFIG_FILE), "utf8")).version).toBe(0);

    // The newest session again, at its end: the interrupted round.
    await session.wait(async () => (await lastShownQuestion(session!)) === question, 60_000);
    expect(await session.findElements(SESSION_ROWS)).toHaveLength(HISTORY_SESSIONS);
    expect(readdirSync(storeFolder()).filter((name) => name.includes(".damaged-"))).toEqual([]);
    await session.sleep(1000);
    await screenshot(session, "durable-03-after-kill");
  });

  it("keeps a damaged database aside, says where, and starts the history empty", async () => {
    app = await startWithStores(historyEnvelope(1, 0, 0));
    const damaged = "SQLite format 3\u0000 but cut off mid-write";
    writeFileSync(join(storeFolder(), HISTORY_FILE), damaged);
    rmSync(join(storeFolder(), SESSIONS_FILE), { force: true });
    session = await app.open();
    const notice = await find(
      session,
      By.xpath("//*[@role='status'][contains(., '对话记录已损坏')]"),
    );
    const kept = readdirSync(storeFolder()).filter((name) =>
      name.startsWith(`${HISTORY_FILE}.damaged-`),
    );
    expect(kept).toHaveLength(1);
    const keptPath = join(storeFolder(), kept[0]);
    expect(await notice.getText()).toContain(keptPath);
    expect(readFileSync(keptPath, "utf8")).toBe(damaged);
    await screenshot(session, "durable-05-damaged-database");
    await click(session, By.xpath("//*[@role='status'][contains(., '对话记录已损坏')]//button"));
    expect(await session.findElements(By.xpath("//*[@role='status']"))).toHaveLength(0);
    // The new, empty history takes what is sent now.
    await sendMessage(session, "损坏之后的第一个问题");
    await waitForRoundOver(session);
    const stored = await readSessions(session);
    expect(allRounds(stored).map((round) => round.userMessage)).toEqual(["损坏之后的第一个问题"]);
  });

  it("says in the window where a damaged earlier store file was kept, and starts empty", async () => {
    const damaged = '{"state":{"sessions":[{"id":"cut off mid-write';
    app = await startWithStores(damaged);
    session = await app.open();
    const notice = await find(
      session,
      By.xpath("//*[@role='status'][contains(., '对话记录已损坏')]"),
    );
    const kept = readdirSync(storeFolder()).filter((name) => name.includes(".damaged-"));
    expect(kept).toHaveLength(1);
    const keptPath = join(storeFolder(), kept[0]);
    expect(await notice.getText()).toContain(keptPath);
    expect(readFileSync(keptPath, "utf8")).toBe(damaged);
    // The settings were fine and are read as they were.
    expect(readdirSync(storeFolder()).filter((name) => name.startsWith(CONFIG_FILE))).toEqual([
      CONFIG_FILE,
    ]);
    expect(allRounds(await readSessions(session))).toEqual([]);
  });

  it("lets a second process without a session bus only read them, and it says why", async () => {
    app = await startWithStores(historyEnvelope(1, 3, 200));
    session = await app.open();
    await session.wait(async () => (await session!.findElements(ROUNDS)).length === 3, 30_000);
    const before = JSON.stringify(await readSessions(session));

    // The same user and data folder, but no session bus: the app cannot find its running
    // instance, so a second window opens; the store lock is still held by the first.
    secondDriver = await startWebDriver({
      ...app.env,
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/velmora-no-bus",
    });
    const second = await openApp(secondDriver);
    try {
      await second.wait(
        async () => (await second.findElements(ROUNDS)).length === 3,
        30_000,
        "the second window does not show the stored rounds",
      );
      // The window says why from the start, in the host's words, before anything is written.
      const notice = await find(second, By.css("[role=status]"), 30_000);
      expect(await notice.getText()).toContain(
        "另一个 Velmora 进程正在使用这些数据，这里的更改不会保存",
      );
      await sendMessage(second, "这个窗口的更改不会保存");
      expect(
        await find(second, By.css("[role=status]"), 30_000).then((n) => n.getText()),
      ).toContain("另一个 Velmora 进程正在使用这些数据");
      const refusal = await second.executeAsyncScript(
        `const done = arguments[0];
         window.__VELMORA_IPC__.invoke("history_apply", { ops: [{ op: "renameSession", sessionId: "x", title: "y" }] })
           .then(() => done("written"), (error) => done(String(error)));`,
      );
      expect(refusal).toContain("另一个 Velmora 进程正在使用这些数据");
      await second.sleep(500);
      await screenshot(second, "durable-04-second-process");
    } finally {
      await second.quit().catch(() => undefined);
    }
    expect(JSON.stringify(await readSessions(session))).toBe(before);
  });
});
