import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { it, expect } from "vitest";
import { openApp, startWebDriver, unlockKeyring, invoke, closeApp } from "./desktopSession";

it("scratch", async () => {
  const root = mkdtempSync(join(tmpdir(), "velmora-scratch-"));
  const keyEnv = await unlockKeyring(join(root, "keyring"));
  const env = { ...keyEnv, XDG_DATA_HOME: join(root, "data"), XDG_CACHE_HOME: join(root, "cache") };
  const driver = await startWebDriver(env);
  const session = await openApp(driver);
  console.log(await session.executeScript("return JSON.stringify(window.__VELMORA_BOOT__.stores)"));
  console.log(
    await invoke(session, "store_write", {
      key: "velmora-config",
      value: '{"state":{"x":"你好"},"version":0}',
    }),
  );
  console.log(await invoke(session, "store_write", { key: "bad", value: "x" }));
  console.log(readFileSync(join(root, "data/com.velmora.app/store/velmora-config.json"), "utf8"));
  await session.navigate().refresh();
  console.log(await session.executeScript("return JSON.stringify(window.__VELMORA_BOOT__.stores)"));
  await closeApp(session);
  await driver.stop();
  expect(1).toBe(1);
});
