import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { clearSimRequests, simRequests, squeezed } from "../desktop/helpers/simRequests";
import {
  addModel,
  answerText,
  card,
  cardButton,
  changeModelId,
  closeModelDialog,
  lastRound,
  messageBox,
  openModelDialog,
  sendButton,
  sendMessage,
  sessionRows,
  stopButton,
  waitForRoundOver,
  waitForScrollToSettle,
} from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { useAppSession } from "../helpers/appSession";
import type { Sim, UiServer } from "../helpers/servers";

// Controlling one model of a round: stop it while its neighbours go on, retry it, carry the
// conversation on with the answer the user picks, read one answer large, and the keyboard.
// Each test continues where the previous one ended.

let sim: Sim;
let ui: UiServer;
let page: Page;
useAppSession({ width: 1300, height: 860 }, (app) => ({ sim, ui, page } = app));

// The count reads "≈N" while it is the estimate (no provider count came yet).
const tokens = async (of: Locator) =>
  Number(
    (
      await of
        .getByText("tokens", { exact: true })
        .locator("xpath=..")
        .locator("span")
        .last()
        .textContent()
    )?.replace("≈", ""),
  );

/** How the simulator's answer to the request for `model` ended, once it has. */
async function answerEnd(model: string): Promise<{ outcome: string; afterMs: number } | null> {
  const requests = (await simRequests(sim)) as Array<{ body: string; end?: unknown }>;
  const found = requests.find((request) => request.body.includes(JSON.stringify(model)));
  return (found?.end as { outcome: string; afterMs: number } | null | undefined) ?? null;
}

interface ChatBody {
  model: string;
  messages: Array<{ role: string; content: string }>;
}

/** The chat requests the simulator received since it was last cleared, by model id. */
async function chatRequests(): Promise<ChatBody[]> {
  return (await simRequests(sim))
    .filter((request) => request.path.endsWith("/chat/completions"))
    .map((request) => JSON.parse(request.body) as ChatBody);
}

const FIRST = "第一个问题：请详细说明";

describe("one model of a round", () => {
  it("stops one of three: its stream ends at the simulator, its neighbours finish", async () => {
    const proxy = ui.isHostServer;
    await page.getByRole("button", { name: "打开模型配置" }).click();
    // The slow one is listed first: before, its cut-off answer was the next round's history.
    await addModel(page, {
      preset: "OpenAI",
      name: "Turtle",
      baseUrl: `${sim.origin}/v1`,
      model: "sim-slow?len=2000&kind=markdown&ttft=100",
      useProxy: proxy,
    });
    await addModel(page, {
      preset: "OpenAI",
      name: "Hare",
      baseUrl: `${sim.origin}/v1`,
      model: "sim-medium?len=400",
      useProxy: proxy,
    });
    await addModel(page, {
      preset: "DeepSeek",
      name: "Limited",
      baseUrl: `${sim.origin}/v1`,
      model: "sim?fault=status:429",
      useProxy: proxy,
    });
    await closeModelDialog(page);
    await clearSimRequests(sim);

    await sendMessage(page, FIRST);
    const round = lastRound(page);
    const turtle = card(round, "Turtle");
    const hare = card(round, "Hare");
    await expect.poll(() => tokens(turtle), { timeout: 20_000 }).toBeGreaterThan(3);
    await expect
      .poll(() => hare.getAttribute("data-status"), { timeout: 20_000 })
      .toBe("streaming");
    expect(await answerEnd("sim-slow?len=2000&kind=markdown&ttft=100")).toBeNull();

    await cardButton(turtle, "停止此模型").click();
    const stoppedAt = Date.now();
    await expect.poll(() => turtle.getAttribute("data-status")).toBe("done");
    expect(await turtle.getAttribute("data-stopped")).toBe("");
    await turtle.getByText("已停止", { exact: true }).waitFor();
    // The simulator sees the connection of the stopped stream closed (its next write fails,
    // 83 ms apart at this pace), long before its answer would end; Hare's goes on.
    await expect
      .poll(() => answerEnd("sim-slow?len=2000&kind=markdown&ttft=100"), {
        timeout: 3000,
        interval: 10,
      })
      .toMatchObject({ outcome: "client-closed" });
    console.info(`stop to the simulator's end of the stream: ${Date.now() - stoppedAt} ms`);
    expect(await answerEnd("sim-medium?len=400")).toBeNull();
    expect(await hare.getAttribute("data-status")).toBe("streaming");
    expect(await stopButton(page).isVisible()).toBe(true);
    expect((await chatRequests()).map((body) => body.model).sort()).toEqual(
      [
        "sim-slow?len=2000&kind=markdown&ttft=100",
        "sim-medium?len=400",
        "sim?fault=status:429",
      ].sort(),
    );
    const tokensAtStop = await tokens(turtle);
    await screenshot(page, "21-stop-one");

    await waitForRoundOver(page);
    expect(await hare.getAttribute("data-status")).toBe("done");
    expect(await hare.getAttribute("data-stopped")).toBeNull();
    expect(await tokens(turtle)).toBe(tokensAtStop);
    expect(await answerEnd("sim-medium?len=400")).toMatchObject({ outcome: "complete" });
    const limited = card(round, "Limited");
    expect(await limited.getAttribute("data-status")).toBe("error");
    // The provider's message and status, the raw body behind 详情.
    const alert = limited.getByRole("alert");
    await alert.getByText("HTTP 429", { exact: true }).waitFor();
    await alert.getByText(/^Rate limit reached for requests/).waitFor();
    await alert.getByRole("button", { name: "详情" }).click();
    await alert.getByText(/^HTTP 429: \{/).waitFor();

    // The round ended: the view shows its card headers, not the bottoms of the answer boxes.
    await waitForScrollToSettle(page);
    const area = (await page.getByTestId("conversation").boundingBox())!;
    for (const header of await round.locator("article header").all()) {
      const box = (await header.boundingBox())!;
      expect(box.y).toBeGreaterThanOrEqual(area.y);
      expect(box.y + box.height).toBeLessThanOrEqual(area.y + area.height);
    }
  });

  it("retries the 429 card after its model id is switched to a working one", async () => {
    const round = lastRound(page);
    const limited = card(round, "Limited");
    const retry = cardButton(limited, "重试");
    expect(await retry.getAttribute("title")).toContain("旧回答不保留");
    await openModelDialog(page);
    await changeModelId(page, "Limited", "sim-fast?len=40");
    await closeModelDialog(page);
    await clearSimRequests(sim);

    await retry.click();
    await expect.poll(() => limited.getAttribute("data-status"), { timeout: 20_000 }).toBe("done");
    expect(await limited.getByRole("alert").count()).toBe(0);
    const [request] = await chatRequests();
    expect(request.model).toBe("sim-fast?len=40");
    // The same round again: no earlier history, the same question.
    expect(request.messages).toEqual([{ role: "user", content: FIRST }]);
    expect(squeezed(await answerText(limited)).length).toBeGreaterThan(10);
    // The other answers are untouched.
    expect(await card(round, "Turtle").getAttribute("data-stopped")).toBe("");
    await waitForRoundOver(page);
    await waitForScrollToSettle(page);
    await screenshot(page, "22-retry");
  });

  it("a stopped answer never enters the next round's history; the chosen one does", async () => {
    const first = page.locator("section[data-round-id]").first();
    const hareFirst = squeezed(await answerText(card(first, "Hare")));
    const turtleFirst = squeezed(await answerText(card(first, "Turtle")));
    await clearSimRequests(sim);

    // No choice: the first completed answer that was not stopped (Hare's, not Turtle's).
    await sendMessage(page, "第二个问题");
    const second = page.locator("section[data-round-id]").nth(1);
    await expect.poll(async () => (await chatRequests()).length).toBe(3);
    for (const body of await chatRequests()) {
      expect(body.messages.map((m) => m.role)).toEqual(["user", "assistant", "user"]);
      expect(squeezed(body.messages[1].content)).toBe(hareFirst);
      expect(squeezed(JSON.stringify(body.messages))).not.toContain(turtleFirst.slice(0, 12));
    }
    // Escape in the composer stops the whole round.
    await expect.poll(() => tokens(card(second, "Hare")), { timeout: 20_000 }).toBeGreaterThan(2);
    await messageBox(page).focus();
    await page.keyboard.press("Escape");
    await sendButton(page).waitFor({ timeout: 2000 });
    // The composer shows the stop at once; the cards show it at their next redraw (the
    // conversation redraws at most once a frame, later on a busy machine), and one that ended on
    // its own just before is drawn in its turn.
    await expect
      .poll(() => second.locator("[data-status=streaming], [data-status=pending]").count(), {
        timeout: 2000,
      })
      .toBe(0);

    // Pick the second card: its answer (stopped or not) carries the conversation on.
    const chosen = card(second, "Hare");
    // A stopped card's last text is drawn in its turn after the stop: read it once drawn.
    await expect.poll(() => chosen.getByTestId("stream-caret").count()).toBe(0);
    const chosenText = squeezed(await answerText(chosen));
    expect(chosenText.length).toBeGreaterThan(0);
    await cardButton(chosen, "以此继续").click();
    expect(await chosen.getAttribute("data-chosen")).toBe("");
    await chosen.getByText("下一轮以此回答继续").waitFor();
    await waitForScrollToSettle(page);
    await screenshot(page, "23-chosen-answer");

    await clearSimRequests(sim);
    await sendMessage(page, "第三个问题");
    await expect.poll(async () => (await chatRequests()).length).toBe(3);
    for (const body of await chatRequests()) {
      expect(body.messages.map((m) => m.content.slice(0, 5))).toEqual([
        FIRST.slice(0, 5),
        expect.any(String),
        "第二个问题",
        expect.any(String),
        "第三个问题",
      ]);
      expect(squeezed(body.messages[1].content)).toBe(hareFirst);
      expect(squeezed(body.messages[3].content)).toBe(chosenText);
    }
    await stopButton(page).click();
    await sendButton(page).waitFor({ timeout: 2000 });
    // The earlier round keeps its mark but offers no choice any more.
    expect(await cardButton(chosen, "以此继续").count()).toBe(0);
    expect(await chosen.getAttribute("data-chosen")).toBe("");
  });

  it("expands one card to the round's full width; Escape closes it", async () => {
    const round = page.locator("section[data-round-id]").nth(1);
    const hare = card(round, "Hare");
    const before = (await hare.boundingBox())!.width;
    await cardButton(hare, "放大阅读").click();
    const grid = round.locator("[data-card-grid]");
    await expect
      .poll(async () => Math.round((await hare.boundingBox())!.width))
      .toBe(Math.round((await grid.boundingBox())!.width));
    expect(before).toBeLessThan((await grid.boundingBox())!.width / 2);
    await page.waitForTimeout(300);
    await screenshot(page, "24-focus-view");
    await page.keyboard.press("Escape");
    await expect.poll(async () => (await hare.boundingBox())!.width).toBeCloseTo(before, 0);
    await cardButton(hare, "放大阅读").waitFor();
  });

  it("switches the cards to one column and back; the choice is kept as a setting", async () => {
    const round = lastRound(page);
    await round.getByRole("button", { name: "单列排列" }).click();
    const lefts = async () =>
      new Set(
        await round
          .locator("article")
          .evaluateAll((cards) => cards.map((c) => Math.round(c.getBoundingClientRect().left))),
      );
    await expect.poll(async () => (await lefts()).size).toBe(1);
    await page.reload();
    await lastRound(page).locator("article").first().waitFor();
    await expect.poll(async () => (await lefts()).size).toBe(1);
    await lastRound(page).getByRole("button", { name: "网格排列" }).click();
    await expect.poll(async () => (await lefts()).size).toBe(3);
  });
});

describe("keyboard", () => {
  it("Ctrl+K, Ctrl+/, Ctrl+, and Ctrl+N do what the help says", async () => {
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+k");
    expect(await messageBox(page).evaluate((box) => box === document.activeElement)).toBe(true);

    await page.keyboard.press("Control+/");
    const help = page.getByRole("region", { name: "快捷键列表" });
    for (const keys of ["Ctrl+K", "Ctrl+N", "Ctrl+,", "Ctrl+/", "Esc"]) {
      await help.getByText(keys, { exact: true }).waitFor();
    }
    await screenshot(page, "25-shortcut-help");
    await page.keyboard.press("Escape");
    await help.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "快捷键" }).click();
    await help.waitFor();
    await page.keyboard.press("Control+/");
    await help.waitFor({ state: "detached" });

    await page.keyboard.press("Control+,");
    await page.getByRole("dialog").waitFor();
    await closeModelDialog(page);

    const sessions = await sessionRows(page).count();
    await page.keyboard.press("Control+n");
    await expect.poll(() => sessionRows(page).count()).toBe(sessions + 1);
    await page.getByRole("heading", { name: "开始对话" }).waitFor();
    await expect
      .poll(() => messageBox(page).evaluate((box) => box === document.activeElement))
      .toBe(true);
  });

  it("reaches a card's controls by Tab, each with a name and a visible focus ring", async () => {
    await sessionRows(page).nth(1).click();
    // The session opens on its newest round alone (stopped at once: no text to copy) and draws
    // the earlier ones after it; the first round is the one whose answers are whole.
    await expect.poll(() => page.locator("section[data-round-id]").count()).toBe(3);
    const round = page.locator("section[data-round-id]").first();
    await round.locator("article").first().waitFor();
    const retry = cardButton(card(round, "Hare"), "重试");
    await retry.focus();
    // Arrive by keyboard, as a person does: the ring is for keyboard focus.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Shift+Tab");
    const seen: string[] = [];
    for (let i = 0; i < 6; i++) {
      const focused = await page.evaluate(() => {
        const el = document.activeElement as HTMLElement;
        const style = getComputedStyle(el);
        return {
          name: el.getAttribute("aria-label") ?? el.getAttribute("title") ?? el.textContent,
          ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1,
        };
      });
      expect(focused.name?.trim()).toBeTruthy();
      expect(focused.ring).toBe(true);
      seen.push(focused.name!.trim());
      await page.keyboard.press("Tab");
    }
    expect(seen.slice(0, 3)).toEqual(["重试", "复制回答", "放大阅读"]);
    await page.keyboard.press("Shift+Tab");
    await screenshot(card(round, "Hare"), "26-focus-ring");
  });
});
