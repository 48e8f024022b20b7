import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import type { ModelConfig, Session } from "../../ui/stores/types";
import {
  addModel,
  closeModelDialog,
  dialog,
  modelRow,
  openModelDialog,
  lastRound,
  sendMessage,
  waitForRoundOver,
} from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { storedState } from "../helpers/blind";
import { useAppSession } from "../helpers/appSession";
import type { Sim, UiServer } from "../helpers/servers";

// Ten blind rounds over three models, voted as a user would by the letters on screen; the
// leaderboard must show exactly the wins, losses and ties those votes make.

let sim: Sim;
let ui: UiServer;
let page: Page;
let dataHome: string;

// Who should win each round: a model's name, or the label of a button that names no model.
const VERDICTS = ["甲", "甲", "乙", "都不错", "甲", "乙", "甲", "都不错", "乙", "甲"];

useAppSession({}, (started) => ({ sim, ui, page, dataHome } = started));

beforeAll(async () => {
  await page.getByRole("button", { name: "打开模型配置" }).click();
  // Three models: the leaderboard tells models apart by model id and host, not by name.
  for (const [i, name] of ["甲", "乙", "丙"].entries()) {
    await addModel(page, {
      preset: "OpenAI",
      name,
      model: `sim-instant?len=${20 + i}`,
      baseUrl: `${sim.origin}/v1`,
      useProxy: ui.isHostServer,
    });
  }
  await closeModelDialog(page);
  await page.getByRole("switch", { name: "盲测模式" }).click();
});

/** The letter button that stands for a model in the newest round, found from the stored order. */
async function letterOf(name: string): Promise<string> {
  const { sessions } = await storedState<{ sessions: Session[] }>(
    page,
    dataHome,
    "velmora-sessions",
  );
  const { configs } = await storedState<{ configs: ModelConfig[] }>(
    page,
    dataHome,
    "velmora-config",
  );
  const order = sessions.flatMap((s) => s.rounds).at(-1)?.blindOrder ?? [];
  const index = order.findIndex((id) => configs.find((c) => c.id === id)?.name === name);
  return `模型 ${String.fromCharCode(65 + index)}`;
}

describe("leaderboard", () => {
  it("ten blind rounds, each voted by letter", async () => {
    for (const [i, verdict] of VERDICTS.entries()) {
      await sendMessage(page, `第 ${i + 1} 题`);
      await waitForRoundOver(page);
      const bar = lastRound(page).getByTestId("blind-vote");
      await bar.waitFor();
      await expect.poll(async () => (await letterOf("甲")) !== "模型 @").toBe(true);
      const label = verdict === "都不错" ? verdict : await letterOf(verdict);
      await bar.getByRole("button", { name: label, exact: true }).click();
      await expect
        .poll(() =>
          bar.getByRole("button", { name: label, exact: true }).getAttribute("aria-pressed"),
        )
        .toBe("true");
    }
  });

  it("shows the wins, losses and ties the votes make, best first", async () => {
    await page.getByRole("button", { name: "排行榜" }).click();
    const rows = dialog(page).locator("tbody tr");
    await rows.first().waitFor();
    const table = await rows.evaluateAll((trs) =>
      trs.map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent ?? "")),
    );
    // 甲 won 5 rounds (2 wins each), lost 3 to 乙; 乙 won 3; two ties give each pair a tie.
    const summary = table.map((cells) => [
      cells[1].slice(0, 1),
      cells[4],
      cells[5],
      cells[6],
      cells[8],
    ]);
    expect(summary).toEqual([
      ["甲", "10", "3", "4", "10"],
      ["乙", "6", "5", "4", "10"],
      ["丙", "0", "8", "4", "10"],
    ]);
    for (const cells of table) {
      const rating = Number(cells[2]);
      const [low, high] = cells[3].split("–").map(Number);
      expect(low).toBeLessThanOrEqual(rating);
      expect(high).toBeGreaterThanOrEqual(rating);
    }
    await screenshot(dialog(page), "leaderboard-01");
  });

  it("keeps a renamed model's history on its row", async () => {
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    await openModelDialog(page);
    await modelRow(page, "甲").getByTitle("编辑").click();
    await dialog(page).getByPlaceholder("模型显示名称").fill("甲（新名）");
    await dialog(page).getByRole("button", { name: "保存" }).click();
    await closeModelDialog(page);
    await page.getByRole("button", { name: "排行榜" }).click();
    const first = dialog(page).locator("tbody tr").first();
    await first.waitFor();
    const cells = await first.locator("td").allTextContents();
    expect([cells[1].startsWith("甲（新名）"), cells[4], cells[5], cells[6], cells[8]]).toEqual([
      true,
      "10",
      "3",
      "4",
      "10",
    ]);
    expect(await dialog(page).locator("tbody tr").count()).toBe(3);
  });
});
