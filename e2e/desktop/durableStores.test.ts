import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { By, type WebDriver } from "selenium-webdriver";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSim, type Sim } from "../helpers/servers";
import { openApp, screenshot, startWebDriver, type Driver } from "./desktopSession";
import { DesktopApp } from "./helpers/desktopApp";
import { simAnswer, squeezed } from "./helpers/simRequests";
import {
  click,
  conversation,
  find,
  hasHostStore,
  roundCards,
  ROUNDS,
  sendMessage,
  SESSION_ROWS,
  waitForCard,
  waitForRoundOver,
} from "./helpers/userVerbs";
import {
  CONFIG_FILE,
  FIXTURE_MODELS,
  SESSIONS_FILE,
  configEnvelope,
  historyAnswer,
  historyEnvelope,
  historyQuestion,
  historySessionId,
  writeStores,
} from "./storeFixtures";

// The host keeps both stores in files of its data folder. What the page wrote is there after the
// window closes right after a round, after the process is killed mid-write, and however long the
// history; the next start shows it. A second process that cannot own the files only reads them.

// A long history: 2,000 rounds in 20 sessions of 100, three Chinese answers of 1,000 characters
// each: about 22 MB of UTF-8, three times what local storage could hold.
const HISTORY_SESSIONS = 20;
const ROUNDS_PER_SESSION = 100;
const ANSWER_CHARACTERS = 1000;
const HISTORY_ROUNDS = HISTORY_SESSIONS * ROUNDS_PER_SESSION;
const LOCAL_STORAGE_LIMIT = 5 * 1024 * 1024; // bytes, two per Chinese character

const ANSWER_TOKENS = 60;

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

function readSessions(): StoredSessions {
  return JSON.parse(readFileSync(join(storeFolder(), SESSIONS_FILE), "utf8")) as StoredSessions;
}

function allRounds(stored: StoredSessions): StoredRound[] {
  return stored.state.sessions.flatMap((entry) => entry.rounds);
}

/** A start with the fixture models answering from the simulator, and the given history. */
async function startWithStores(sessions: string): Promise<DesktopApp> {
  const started = await DesktopApp.start("keyring");
  const config = configEnvelope(`${sim.origin}/v1`, `sim-fast?len=${ANSWER_TOKENS}`);
  writeStores(started.dataFolder, sessions, config);
  return started;
}

describe("the host's store files", () => {
  it("keep a session written through the UI whole when the window closes right after its last round", async () => {
    app = await startWithStores(historyEnvelope(1, 0, 0));
    session = await app.open();
    expect(await hasHostStore(session)).toBe(true);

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

    const stored = readSessions();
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

    session = await app.open();
    await session.wait(async () => (await session!.findElements(ROUNDS)).length === 2, 20_000);
    await waitForRoundOver(session);
    expect(await conversation(session)).toEqual(shown);
    await session.sleep(1000); // the rounds fade in
    await screenshot(session, "durable-01-session-after-restart");
  });

  it("show a 2,000-round history after a start and keep it whole when the process is killed mid-write", async () => {
    const history = historyEnvelope(HISTORY_SESSIONS, ROUNDS_PER_SESSION, ANSWER_CHARACTERS);
    expect(history.length * 2).toBeGreaterThan(3 * LOCAL_STORAGE_LIMIT);
    app = await startWithStores(history);
    session = await app.open();
    expect(await hasHostStore(session)).toBe(true);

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
    await session.wait(async () => {
      const first = await session!.executeScript(
        `const area = document.querySelector("[data-testid=conversation]");
         if (area) area.scrollTop = 0;
         const round = document.querySelector("section[data-round-id]");
         return round ? round.querySelector("p").textContent : null`,
      );
      return first === historyQuestion(0);
    }, 90_000);
    const firstCards = await roundCards(session, 0);
    expect(firstCards.map((card) => card.name)).toEqual(FIXTURE_MODELS.map((model) => model.name));
    firstCards.forEach((card, position) =>
      expect(squeezed(card.text)).toBe(squeezed(historyAnswer(0, position, ANSWER_CHARACTERS))),
    );

    // A long answer streams into the newest session; the page writes the 22 MB store again and
    // again meanwhile. The process is killed in the middle of it.
    await click(session, sessionRow(HISTORY_SESSIONS - 1));
    await session.wait(
      async () => (await lastShownQuestion(session!)) === historyQuestion(HISTORY_ROUNDS - 1),
      60_000,
    );
    const question = "写到一半被杀掉";
    await sendMessage(session, question);
    await waitForCard(session, FIXTURE_MODELS[0].name, (card) => card.tokens > 10, 30_000);
    // Its saves of the whole 22 MB store reach the disk while it streams.
    await session.wait(
      async () => allRounds(readSessions()).some((round) => round.userMessage === question),
      30_000,
      "the streaming round never reached the store file",
    );
    process.kill(await app.pid(), "SIGKILL");
    await session.quit().catch(() => undefined);
    session = null;

    // Each file is whole: the one before the interrupted write or the one after it.
    const stored = readSessions();
    expect(stored.version).toBe(0);
    const rounds = allRounds(stored);
    expect(rounds.length).toBeGreaterThanOrEqual(HISTORY_ROUNDS);
    expect(rounds.map((round) => round.userMessage).slice(0, 3)).toEqual(
      [
        HISTORY_ROUNDS - ROUNDS_PER_SESSION,
        HISTORY_ROUNDS - ROUNDS_PER_SESSION + 1,
        HISTORY_ROUNDS - ROUNDS_PER_SESSION + 2,
      ].map(historyQuestion),
    );
    expect(JSON.parse(readFileSync(join(storeFolder(), CONFIG_FILE), "utf8")).version).toBe(0);

    session = await app.open();
    // The newest session again, at its end: the last history round or the interrupted one.
    await session.wait(
      async () =>
        [historyQuestion(HISTORY_ROUNDS - 1), question].includes(
          (await lastShownQuestion(session!)) ?? "",
        ),
      60_000,
    );
    expect(await session.findElements(SESSION_ROWS)).toHaveLength(HISTORY_SESSIONS);
    // What the killed write left behind was cleared away at the start.
    expect(readdirSync(storeFolder()).filter((name) => name.includes(".tmp-"))).toEqual([]);
    expect(readdirSync(storeFolder()).filter((name) => name.includes(".damaged-"))).toEqual([]);
    await session.sleep(1000);
    await screenshot(session, "durable-03-after-kill");
  });

  it("say in the window where a damaged file was kept, and start that store empty", async () => {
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
    await click(session, By.xpath("//*[@role='status'][contains(., '对话记录已损坏')]//button"));
    expect(await session.findElements(By.xpath("//*[@role='status']"))).toHaveLength(0);
  });

  it("let a second process without a session bus only read them, and it says why", async () => {
    app = await startWithStores(historyEnvelope(1, 3, 200));
    session = await app.open();
    const before = readFileSync(join(storeFolder(), SESSIONS_FILE), "utf8");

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
         window.__VELMORA_IPC__.invoke("store_write", { key: "velmora-sessions", value: "{}" })
           .then(() => done("written"), (error) => done(String(error)));`,
      );
      expect(refusal).toContain("另一个 Velmora 进程正在使用这些数据");
      await second.sleep(500);
      await screenshot(second, "durable-04-second-process");
    } finally {
      await second.quit().catch(() => undefined);
    }
    expect(readFileSync(join(storeFolder(), SESSIONS_FILE), "utf8")).toBe(before);
  });
});
