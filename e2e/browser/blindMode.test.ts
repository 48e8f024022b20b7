import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import type { ModelConfig, Session } from "../../ui/stores/types";
import {
  addModel,
  closeModelDialog,
  lastRound,
  sendMessage,
  waitForRoundOver,
} from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { findLeaks, storedState } from "../helpers/blind";
import { useAppSession } from "../helpers/appSession";
import type { Sim, UiServer } from "../helpers/servers";

// Blind rounds as a user runs them: three models whose names, model ids and addresses are strings
// found nowhere else, so any of them on the page before the reveal is a leak.
//
// Where a model could show through, and where each is checked:
// | surface                                    | check                                          |
// |--------------------------------------------|------------------------------------------------|
// | card title, model line, any visible text   | findLeaks: the body's text                     |
// | tooltips, aria-label, alt, data-*, style   | findLeaks: every attribute of every element    |
// | text the layout hides                      | findLeaks: the body's markup                   |
// | error text naming an address               | findLeaks + the alert shows the generic text   |
// | icon and colour                            | each card's icon is its letter, one edge colour |
// | the card's model id attribute              | no card carries data-llm-id                    |
// | order of cards vs order of requests        | cards follow the stored drawn order            |
// | speed figures (optional)                   | no t/s and no speed grid with 隐藏速度 on      |
// The same search must find every name after the reveal, so it is known to see a leak.

const MODELS = [
  { name: "Zeta7Orchid", model: "Yv3-orchid-model", preset: "OpenAI" },
  { name: "Zeta7Larch", model: "Yv3-larch-model", preset: "Anthropic" },
  // Nothing listens on port 9: this answer fails with an error text that names the address.
  {
    name: "Zeta7Fennel",
    model: "Yv3-fennel-model",
    preset: "OpenAI",
    baseUrl: "http://127.0.0.1:9/v1",
  },
];

let sim: Sim;
let ui: UiServer;
let page: Page;
let dataHome: string;
let secrets: string[];

const lastStoredRound = async () => {
  const { sessions } = await storedState<{ sessions: Session[] }>(
    page,
    dataHome,
    "velmora-sessions",
  );
  return sessions.flatMap((s) => s.rounds).at(-1);
};
const nameOf = async (llmId: string) => {
  const { configs } = await storedState<{ configs: ModelConfig[] }>(
    page,
    dataHome,
    "velmora-config",
  );
  return configs.find((c) => c.id === llmId)?.name;
};
const cardTitles = () =>
  lastRound(page).locator("article header > div:first-child span.font-medium").allTextContents();

useAppSession({}, (started) => ({ sim, ui, page, dataHome } = started));

beforeAll(async () => {
  await page.getByRole("button", { name: "打开模型配置" }).click();
  for (const [i, m] of MODELS.entries()) {
    await addModel(page, {
      preset: m.preset,
      name: m.name,
      model: m.model,
      baseUrl: m.baseUrl ?? (m.preset === "Anthropic" ? sim.origin : `${sim.origin}/v1`),
      apiKey: `sk-blind-${i}`,
      colorIndex: i + 1,
      iconIndex: i + 1,
      useProxy: ui.isHostServer,
    });
  }
  await closeModelDialog(page);
  const simHost = sim.origin.replace("http://", "");
  secrets = [
    ...MODELS.flatMap((m) => [m.name, m.model]),
    simHost,
    "127.0.0.1 port 9",
    "127.0.0.1:9",
  ];
});

describe("blind mode", () => {
  it("shows letters only: no name, model id, address, icon or colour anywhere on the page", async () => {
    await page.getByRole("switch", { name: "盲测模式" }).click();
    await sendMessage(page, "请介绍一下你自己");
    await waitForRoundOver(page);
    await lastRound(page).getByTestId("blind-vote").waitFor();

    expect(await findLeaks(page, secrets)).toEqual([]);
    expect(await cardTitles()).toEqual(["模型 A", "模型 B", "模型 C"]);
    const cards = lastRound(page).locator("article");
    const looks = await cards.evaluateAll((articles) =>
      articles.map((a) => ({
        icon: a.querySelector("header span")?.textContent,
        edge: (a as HTMLElement).style.borderTopColor,
        hasId: a.hasAttribute("data-llm-id"),
      })),
    );
    expect(looks.map((l) => l.icon)).toEqual(["A", "B", "C"]);
    expect(new Set(looks.map((l) => l.edge)).size).toBe(1);
    expect(looks.some((l) => l.hasId)).toBe(false);
    // The failed answer says it failed, without the text that names its address.
    await expect
      .poll(() => lastRound(page).getByRole("alert").allTextContents())
      .toEqual(["请求失败（揭晓后显示详细原因）"]);
    await screenshot(page, "blind-01-hidden");
    await screenshot(lastRound(page).locator("article").first(), "blind-01-hidden-card");
  });

  it("stores the drawn letter order with the round; cards follow it, not the asking order", async () => {
    const round = await lastStoredRound();
    expect(round?.responses.map((r) => r.llmId)).toHaveLength(3);
    expect([...(round?.blindOrder ?? [])].sort()).toEqual(
      round?.responses.map((r) => r.llmId).sort(),
    );
    expect(round?.isRevealed).toBeUndefined();
    expect(round?.vote).toBeUndefined();
  });

  it("hides the speed figures too when asked", async () => {
    const shown = await lastRound(page).innerText();
    expect(shown).toContain("t/s");
    expect(shown).toContain("速度网格");
    await page.getByRole("switch", { name: "盲测时隐藏速度" }).click();
    const hidden = await lastRound(page).innerText();
    expect(hidden).not.toContain("t/s");
    expect(hidden).not.toContain("速度网格");
    await screenshot(page, "blind-02-no-speed");
    await page.getByRole("switch", { name: "盲测时隐藏速度" }).click();
    expect(await lastRound(page).innerText()).toContain("速度网格");
  });

  it("a vote reveals the names in the stored letter order and is stored with the round", async () => {
    const vote = lastRound(page).getByTestId("blind-vote");
    await vote.getByRole("button", { name: "模型 B" }).click();
    const round = await expect
      .poll(async () => (await lastStoredRound())?.vote?.kind)
      .toBe("win")
      .then(lastStoredRound);
    const order = round!.blindOrder!;
    expect(round!.vote).toMatchObject({ kind: "win", llmId: order[1], isBlind: true });
    expect(round!.isRevealed).toBe(true);
    const names = await Promise.all(order.map(nameOf));
    expect(await cardTitles()).toEqual(names);
    // The same search now finds the names and the failed model's address: it would see a leak.
    const found = new Set((await findLeaks(page, secrets)).map((l) => l.secret));
    for (const m of MODELS) expect(found).toContain(m.name);
    expect(found, JSON.stringify([...found])).toContain("127.0.0.1:9");
    expect(await vote.getByRole("button", { name: "模型 B" }).getAttribute("aria-pressed")).toBe(
      "true",
    );
    await screenshot(page, "blind-03-voted");
    await screenshot(lastRound(page).locator("article").first(), "blind-03-voted-card");
  });

  it("a changed vote after the reveal is kept but marked as not blind", async () => {
    await lastRound(page).getByTestId("blind-vote").getByRole("button", { name: "都不错" }).click();
    await expect
      .poll(async () => (await lastStoredRound())?.vote)
      .toMatchObject({
        kind: "tie",
        isBlind: false,
      });
  });

  it("after a reload the round keeps its letters, its reveal and its vote", async () => {
    const before = await cardTitles();
    await page.reload();
    await lastRound(page).getByTestId("blind-vote").waitFor();
    expect(await cardTitles()).toEqual(before);
    const tie = lastRound(page).getByTestId("blind-vote").getByRole("button", { name: "都不错" });
    expect(await tie.getAttribute("aria-pressed")).toBe("true");
  });

  it("a second round draws its own letters and can be revealed without a vote", async () => {
    await sendMessage(page, "再来一轮");
    await waitForRoundOver(page);
    await lastRound(page).getByTestId("blind-vote").waitFor();
    // Earlier rounds show names now, so only the new round is searched.
    const leaks = await lastRound(page).evaluate((section, wanted) => {
      const html = section.outerHTML + (section as HTMLElement).innerText;
      return wanted.filter((s) => html.includes(s));
    }, secrets);
    expect(leaks).toEqual([]);
    await lastRound(page).getByRole("button", { name: "揭晓" }).click();
    await expect.poll(async () => (await lastStoredRound())?.isRevealed).toBe(true);
    expect((await lastStoredRound())?.vote).toBeUndefined();
    const names = await Promise.all((await lastStoredRound())!.blindOrder!.map(nameOf));
    expect(await cardTitles()).toEqual(names);
  });
});
