import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import type { WebDriver } from "selenium-webdriver";
import { describe, expect, it } from "vitest";
import type { Sim } from "../helpers/servers";
import { filesHolding } from "./helpers/dataScan";
import type { DesktopApp, KeyStorage } from "./helpers/desktopApp";
import { useDesktopApp } from "./helpers/useDesktopApp";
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

/** The Authorization header of every model request the simulator got, in order. */
async function sentKeys(sim: Sim): Promise<Array<string | undefined>> {
  const requests = await simRequests(sim);
  return requests
    .filter((request) => request.method === "POST")
    .map((request) => header(request, "Authorization"));
}

/** From the first screen: one model "Keyed" with API_KEY, answering from the simulator. */
async function addKeyedModel(session: WebDriver, sim: Sim): Promise<void> {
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
}

describe.each<KeyStorage>(["keyring", "key-file"])("an API key at rest (%s)", (keyStorage) => {
  let sim: Sim;
  let app: DesktopApp;
  let session: WebDriver | null = null;

  useDesktopApp(
    { keyStorage, session: () => session, failureShot: () => `failed-key-${keyStorage}` },
    (started) => ({ sim, app } = started),
  );

  it("is only sealed on disk, shown masked after a restart and sent again", async () => {
    session = await app.open();
    await addKeyedModel(session, sim);
    await sendMessage(session, "带密钥的请求");
    await waitForRoundOver(session);
    expect((await cardOf(session, "Keyed")).status).toBe("done");
    expect(await sentKeys(sim)).toEqual([`Bearer ${API_KEY}`]);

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
    expect(await sentKeys(sim)).toEqual([`Bearer ${API_KEY}`]);
  });
});

// A keyring that does not answer at one start (an SSH session, a prompt nobody sees) must cost
// nothing: the key stays sealed on disk through every change made meanwhile, and it is opened and
// sent again once the keyring answers.
describe("an API key through a keyring outage between two starts", () => {
  let sim: Sim;
  let app: DesktopApp;
  let session: WebDriver | null = null;

  useDesktopApp(
    {
      keyStorage: "keyring",
      session: () => session,
      failureShot: () => "failed-key-outage",
      beforeStop: (held) => held.resumeKeyring(),
    },
    (started) => ({ sim, app } = started),
  );

  it("is kept sealed while the keyring is silent and sent again when it answers", async () => {
    session = await app.open();
    await addKeyedModel(session, sim);
    await app.closeWindow(session);
    session = null;
    const sealedBefore = filesHolding(app.root, "enc:v1:");
    expect(sealedBefore.length).toBeGreaterThan(0);

    app.pauseKeyring();
    session = await app.open();
    // The page says why the keys are locked, and the model asks for its key again.
    const notice = await find(
      session,
      By.xpath("//*[@role='status'][contains(., 'API 密钥已锁定')]"),
    );
    expect(await notice.getText()).toContain("密钥环");
    await openModelDialog(session);
    await find(
      session,
      By.xpath(
        "//*[@role='dialog']//li[@data-model-id][.//span[normalize-space(.)='Keyed']]" +
          "//span[normalize-space(.)='密钥无法解密，请重新输入']",
      ),
    );
    const row = await session.findElement(modelRow("Keyed"));
    // A change of the model's settings writes the config store meanwhile.
    await press(session, await row.findElement(By.css("button[title='点击禁用']")));
    await press(session, await row.findElement(By.css("button[title='点击启用']")));
    await screenshotWhenDrawn(session, "key-outage-locked");
    await closeModelDialog(session);
    await app.closeWindow(session);
    session = null;
    expect(filesHolding(app.root, API_KEY)).toEqual([]);
    expect(existsSync(join(app.dataFolder, "data-key"))).toBe(false); // no new key was made

    app.resumeKeyring();
    session = await app.open();
    await openModelDialog(session);
    await press(session, await session.findElement(modelRow("Keyed")).findElement(button("编辑")));
    const field = await find(session, By.css("[role=dialog] input[aria-label='API Key']"));
    expect(await field.getAttribute("value")).toBe(API_KEY);
    await closeModelDialog(session);
    await clearSimRequests(sim);
    await sendMessage(session, "钥匙环回来之后");
    await waitForRoundOver(session);
    expect(await sentKeys(sim)).toEqual([`Bearer ${API_KEY}`]);
  });
});

// With the user's leave, the keyring's data key also goes into the 0600 key file: a start whose
// keyring is silent then opens the keys from that file, and the copy goes away when turned off.
describe("a copy of the data key in the key file, when the user allows it", () => {
  const COPY_SWITCH = By.css(
    "[role=dialog] button[role=switch][aria-label^='在本机文件中保存密钥副本']",
  );
  let sim: Sim;
  let app: DesktopApp;
  let session: WebDriver | null = null;

  useDesktopApp(
    {
      keyStorage: "keyring",
      session: () => session,
      failureShot: () => "failed-key-file-copy",
      beforeStop: (held) => held.resumeKeyring(),
    },
    (started) => ({ sim, app } = started),
  );

  async function switchState(s: WebDriver): Promise<string | null> {
    return (await find(s, COPY_SWITCH)).getAttribute("aria-checked");
  }

  async function waitForSwitch(s: WebDriver, checked: "true" | "false"): Promise<void> {
    await s.wait(async () => (await switchState(s)) === checked, 10_000, `switch not ${checked}`);
  }

  it("opens the keys from the file while the keyring is silent, and not once turned off", async () => {
    const keyFile = join(app.dataFolder, "data-key");
    session = await app.open();
    await addKeyedModel(session, sim);
    await openModelDialog(session);
    await waitForSwitch(session, "false"); // off by default
    expect(existsSync(keyFile)).toBe(false);
    await press(session, await find(session, COPY_SWITCH));
    await waitForSwitch(session, "true");
    expect(statSync(keyFile).mode & 0o777).toBe(0o600);
    await screenshotWhenDrawn(session, "key-file-copy-on");
    await closeModelDialog(session);
    await app.closeWindow(session);
    session = null;
    // The file holds the data key, never an API key; the stores hold it sealed.
    expect(filesHolding(app.root, API_KEY)).toEqual([]);
    expect(readFileSync(keyFile, "utf8").trim()).toMatch(/^[A-Za-z0-9+/]{43}=$/);

    app.pauseKeyring();
    session = await app.open();
    await openModelDialog(session);
    await press(session, await session.findElement(modelRow("Keyed")).findElement(button("编辑")));
    const field = await find(session, By.css("[role=dialog] input[aria-label='API Key']"));
    expect(await field.getAttribute("value")).toBe(API_KEY);
    expect(
      await session.findElements(By.xpath("//*[@role='status'][contains(., 'API 密钥已锁定')]")),
    ).toHaveLength(0);
    // While the keyring is silent the copy is the one key there is: turning it off is refused.
    await waitForSwitch(session, "true");
    await press(session, await find(session, COPY_SWITCH));
    const refusal = await find(
      session,
      By.xpath("//*[@role='dialog']//*[@role='alert'][contains(., '暂不删除')]"),
    );
    expect(await refusal.getText()).toContain("密钥环");
    await waitForSwitch(session, "true");
    expect(existsSync(keyFile)).toBe(true);
    await screenshotWhenDrawn(session, "key-file-copy-keyring-silent");
    await closeModelDialog(session);
    await clearSimRequests(sim);
    await sendMessage(session, "钥匙环没有响应时");
    await waitForRoundOver(session);
    expect(await sentKeys(sim)).toEqual([`Bearer ${API_KEY}`]);
    await app.closeWindow(session);
    session = null;

    app.resumeKeyring();
    session = await app.open();
    await openModelDialog(session);
    await waitForSwitch(session, "true");
    await press(session, await find(session, COPY_SWITCH));
    await waitForSwitch(session, "false");
    expect(existsSync(keyFile)).toBe(false);
    await closeModelDialog(session);
    await app.closeWindow(session);
    session = null;

    app.pauseKeyring();
    session = await app.open();
    await find(session, By.xpath("//*[@role='status'][contains(., 'API 密钥已锁定')]"));
    await app.closeWindow(session);
    session = null;
    app.resumeKeyring();
  });
});
