import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { By, type WebDriver, type WebElement } from "selenium-webdriver";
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

/** The app a group of tests shares, and the window they have open (null between starts). */
interface KeyedApp {
  sim: Sim;
  app: DesktopApp;
  session: WebDriver | null;
}

/** The group's app on `keyStorage`; `heldKeyring`: a keyring the tests may pause is let go first. */
function useKeyedApp(keyStorage: KeyStorage, failureShot: string, heldKeyring = false): KeyedApp {
  const kit = { session: null } as KeyedApp;
  useDesktopApp(
    {
      keyStorage,
      session: () => kit.session,
      failureShot: () => failureShot,
      beforeStop: heldKeyring ? (held) => held.resumeKeyring() : undefined,
    },
    ({ sim, app }) => Object.assign(kit, { sim, app }),
  );
  return kit;
}

/** Opens the model "Keyed" for editing: its API key field. */
async function openKeyField(session: WebDriver): Promise<WebElement> {
  await openModelDialog(session);
  await press(session, await session.findElement(modelRow("Keyed")).findElement(button("编辑")));
  return find(session, By.css("[role=dialog] input[aria-label='API Key']"));
}

/** Sends `message` to the one model; its request must carry API_KEY. */
async function sendWithKey(session: WebDriver, sim: Sim, message: string): Promise<void> {
  await clearSimRequests(sim);
  await sendMessage(session, message);
  await waitForRoundOver(session);
  expect(await sentKeys(sim)).toEqual([`Bearer ${API_KEY}`]);
}

describe.each<KeyStorage>(["keyring", "key-file"])("an API key at rest (%s)", (keyStorage) => {
  const kit = useKeyedApp(keyStorage, `failed-key-${keyStorage}`);

  it("is only sealed on disk, shown masked after a restart and sent again", async () => {
    kit.session = await kit.app.open();
    await addKeyedModel(kit.session, kit.sim);
    await sendWithKey(kit.session, kit.sim, "带密钥的请求");
    expect((await cardOf(kit.session, "Keyed")).status).toBe("done");

    await kit.app.closeWindow(kit.session);
    kit.session = null;

    // Every file the app (and its web view) left in its home: data, cache, config.
    expect(filesHolding(kit.app.root, API_KEY)).toEqual([]);
    // The same search finds what is stored next to the key (the model's name) and the sealed
    // form, so it read the stores in the encoding they use.
    const named = filesHolding(kit.app.root, `"Keyed"`);
    expect(named.length).toBeGreaterThan(0);
    expect(filesHolding(kit.app.root, "enc:v1:").length).toBeGreaterThan(0);
    const keyFile = join(kit.app.dataFolder, "data-key");
    if (keyStorage === "key-file") {
      expect(statSync(keyFile).mode & 0o777).toBe(0o600);
    } else {
      expect(existsSync(keyFile)).toBe(false);
    }

    kit.session = await kit.app.open();
    const field = await openKeyField(kit.session);
    expect(await field.getAttribute("type")).toBe("password");
    expect(await field.getAttribute("value")).toBe(API_KEY);
    await screenshotWhenDrawn(kit.session, `key-${keyStorage}-masked`);
    await closeModelDialog(kit.session);

    await sendWithKey(kit.session, kit.sim, "重启之后再问一次");
    expect((await cardOf(kit.session, "Keyed")).status).toBe("done");
  });
});

// A keyring that does not answer at one start (an SSH session, a prompt nobody sees) must cost
// nothing: the key stays sealed on disk through every change made meanwhile, and it is opened and
// sent again once the keyring answers.
describe("an API key through a keyring outage between two starts", () => {
  const kit = useKeyedApp("keyring", "failed-key-outage", true);

  it("is kept sealed while the keyring is silent and sent again when it answers", async () => {
    kit.session = await kit.app.open();
    await addKeyedModel(kit.session, kit.sim);
    await kit.app.closeWindow(kit.session);
    kit.session = null;
    const sealedBefore = filesHolding(kit.app.root, "enc:v1:");
    expect(sealedBefore.length).toBeGreaterThan(0);

    kit.app.pauseKeyring();
    kit.session = await kit.app.open();
    // The page says why the keys are locked, and the model asks for its key again.
    const notice = await find(
      kit.session,
      By.xpath("//*[@role='status'][contains(., 'API 密钥已锁定')]"),
    );
    expect(await notice.getText()).toContain("密钥环");
    await openModelDialog(kit.session);
    await find(
      kit.session,
      By.xpath(
        "//*[@role='dialog']//li[@data-model-id][.//span[normalize-space(.)='Keyed']]" +
          "//span[normalize-space(.)='密钥无法解密，请重新输入']",
      ),
    );
    const row = await kit.session.findElement(modelRow("Keyed"));
    // A change of the model's settings writes the config store meanwhile.
    await press(kit.session, await row.findElement(By.css("button[title='点击禁用']")));
    await press(kit.session, await row.findElement(By.css("button[title='点击启用']")));
    await screenshotWhenDrawn(kit.session, "key-outage-locked");
    await closeModelDialog(kit.session);
    await kit.app.closeWindow(kit.session);
    kit.session = null;
    expect(filesHolding(kit.app.root, API_KEY)).toEqual([]);
    expect(existsSync(join(kit.app.dataFolder, "data-key"))).toBe(false); // no new key was made

    kit.app.resumeKeyring();
    kit.session = await kit.app.open();
    const field = await openKeyField(kit.session);
    expect(await field.getAttribute("value")).toBe(API_KEY);
    await closeModelDialog(kit.session);
    await sendWithKey(kit.session, kit.sim, "钥匙环回来之后");
  });
});

// With the user's leave, the keyring's data key also goes into the 0600 key file: a start whose
// keyring is silent then opens the keys from that file, and the copy goes away when turned off.
describe("a copy of the data key in the key file, when the user allows it", () => {
  const COPY_SWITCH = By.css(
    "[role=dialog] button[role=switch][aria-label^='在本机文件中保存密钥副本']",
  );
  const kit = useKeyedApp("keyring", "failed-key-file-copy", true);

  async function switchState(s: WebDriver): Promise<string | null> {
    return (await find(s, COPY_SWITCH)).getAttribute("aria-checked");
  }

  async function waitForSwitch(s: WebDriver, checked: "true" | "false"): Promise<void> {
    await s.wait(async () => (await switchState(s)) === checked, 10_000, `switch not ${checked}`);
  }

  it("opens the keys from the file while the keyring is silent, and not once turned off", async () => {
    const keyFile = join(kit.app.dataFolder, "data-key");
    kit.session = await kit.app.open();
    await addKeyedModel(kit.session, kit.sim);
    await openModelDialog(kit.session);
    await waitForSwitch(kit.session, "false"); // off by default
    expect(existsSync(keyFile)).toBe(false);
    await press(kit.session, await find(kit.session, COPY_SWITCH));
    await waitForSwitch(kit.session, "true");
    expect(statSync(keyFile).mode & 0o777).toBe(0o600);
    await screenshotWhenDrawn(kit.session, "key-file-copy-on");
    await closeModelDialog(kit.session);
    await kit.app.closeWindow(kit.session);
    kit.session = null;
    // The file holds the data key, never an API key; the stores hold it sealed.
    expect(filesHolding(kit.app.root, API_KEY)).toEqual([]);
    expect(readFileSync(keyFile, "utf8").trim()).toMatch(/^[A-Za-z0-9+/]{43}=$/);

    kit.app.pauseKeyring();
    kit.session = await kit.app.open();
    const field = await openKeyField(kit.session);
    expect(await field.getAttribute("value")).toBe(API_KEY);
    expect(
      await kit.session.findElements(
        By.xpath("//*[@role='status'][contains(., 'API 密钥已锁定')]"),
      ),
    ).toHaveLength(0);
    // While the keyring is silent the copy is the one key there is: turning it off is refused.
    await waitForSwitch(kit.session, "true");
    await press(kit.session, await find(kit.session, COPY_SWITCH));
    const refusal = await find(
      kit.session,
      By.xpath("//*[@role='dialog']//*[@role='alert'][contains(., '暂不删除')]"),
    );
    expect(await refusal.getText()).toContain("密钥环");
    await waitForSwitch(kit.session, "true");
    expect(existsSync(keyFile)).toBe(true);
    await screenshotWhenDrawn(kit.session, "key-file-copy-keyring-silent");
    await closeModelDialog(kit.session);
    await sendWithKey(kit.session, kit.sim, "钥匙环没有响应时");
    await kit.app.closeWindow(kit.session);
    kit.session = null;

    kit.app.resumeKeyring();
    kit.session = await kit.app.open();
    await openModelDialog(kit.session);
    await waitForSwitch(kit.session, "true");
    await press(kit.session, await find(kit.session, COPY_SWITCH));
    await waitForSwitch(kit.session, "false");
    expect(existsSync(keyFile)).toBe(false);
    await closeModelDialog(kit.session);
    await kit.app.closeWindow(kit.session);
    kit.session = null;

    kit.app.pauseKeyring();
    kit.session = await kit.app.open();
    await find(kit.session, By.xpath("//*[@role='status'][contains(., 'API 密钥已锁定')]"));
    await kit.app.closeWindow(kit.session);
    kit.session = null;
    kit.app.resumeKeyring();
  });
});
