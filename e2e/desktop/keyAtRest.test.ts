import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import type { WebDriver } from "selenium-webdriver";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSim, type Sim } from "../helpers/servers";
import { screenshot } from "./desktopSession";
import { filesHolding } from "./helpers/dataScan";
import { DesktopApp, type KeyStorage } from "./helpers/desktopApp";
import { clearSimRequests, header, simRequests } from "./helpers/simRequests";
import {
  addModel,
  screenshotWhenDrawn,
  button,
  cardOf,
  click,
  closeModelDialog,
  DIALOG,
  find,
  modelRow,
  openModelDialog,
  press,
  sendMessage,
  waitForRoundOver,
} from "./helpers/userVerbs";
import { By } from "selenium-webdriver";

// An API key the user configured never lies on disk in the clear, whether the data key that seals
// it sits in the Secret Service keyring or (where none answers) in the app's own 0600 file; after
// a restart the key is opened again and sent.

const API_KEY = "sk-velmora-test-KEY-1234567890";

describe.each<KeyStorage>(["keyring", "key-file"])("an API key at rest (%s)", (keyStorage) => {
  let sim: Sim;
  let app: DesktopApp;
  let session: WebDriver | null = null;

  beforeAll(async () => {
    sim = await startSim();
    app = await DesktopApp.start(keyStorage);
  });

  afterEach(async (context) => {
    if (session && context.task.result?.state === "fail") {
      await screenshot(session, `failed-key-${keyStorage}`).catch(() => undefined);
    }
  });

  afterAll(async () => {
    await session?.quit().catch(() => undefined);
    await app?.stop();
    await sim?.stop();
  });

  async function sentKeys(): Promise<Array<string | undefined>> {
    const requests = await simRequests(sim);
    return requests
      .filter((request) => request.method === "POST")
      .map((request) => header(request, "Authorization"));
  }

  it("is only sealed on disk, shown masked after a restart and sent again", async () => {
    session = await app.open();
    await click(session, button("打开模型配置"));
    await find(session, DIALOG);
    await addModel(session, {
      preset: "OpenAI",
      name: "Keyed",
      baseUrl: `${sim.origin}/v1`,
      model: "sim-fast?len=12",
      apiKey: API_KEY,
    });
    await closeModelDialog(session);
    await sendMessage(session, "带密钥的请求");
    await waitForRoundOver(session);
    expect((await cardOf(session, "Keyed")).status).toBe("done");
    expect(await sentKeys()).toEqual([`Bearer ${API_KEY}`]);

    await app.closeWindow(session);
    session = null;

    // Every file the app (and its web view) left in its home: data, cache, config.
    expect(filesHolding(app.root, API_KEY)).toEqual([]);
    // The same search finds what is stored next to the key (the model's name) and the sealed
    // form, so it read the stores in the encoding they use.
    const named = filesHolding(app.root, `"Keyed"`);
    expect(named.length).toBeGreaterThan(0);
    expect(filesHolding(app.root, "enc:v1:").length).toBeGreaterThan(0);
    const keyFile = join(app.dataFolder, "data-key");
    if (keyStorage === "key-file") {
      expect(statSync(keyFile).mode & 0o777).toBe(0o600);
    } else {
      expect(existsSync(keyFile)).toBe(false);
    }

    session = await app.open();
    await openModelDialog(session);
    await press(session, await session.findElement(modelRow("Keyed")).findElement(button("编辑")));
    const field = await find(session, By.css("[role=dialog] input[aria-label='API Key']"));
    expect(await field.getAttribute("type")).toBe("password");
    expect(await field.getAttribute("value")).toBe(API_KEY);
    await screenshotWhenDrawn(session, `key-${keyStorage}-masked`);
    await closeModelDialog(session);

    await clearSimRequests(sim);
    await sendMessage(session, "重启之后再问一次");
    await waitForRoundOver(session);
    expect((await cardOf(session, "Keyed")).status).toBe("done");
    expect(await sentKeys()).toEqual([`Bearer ${API_KEY}`]);
  });
});
