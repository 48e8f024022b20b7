import { mkdir, readFile, writeFile } from "node:fs/promises";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import type { Session } from "../../ui/stores/types";
import {
  addModel,
  card,
  closeModelDialog,
  lastRound,
  sendMessage,
  waitForRoundOver,
} from "../helpers/app";
import { type AppSession, useAppSession } from "../helpers/appSession";
import { screenshot } from "../helpers/artifacts";
import { ARTIFACTS_DIR } from "../helpers/paths";
import { storedState } from "../helpers/blind";

// The card's token timeline drawn from the host's arrival times: reasoning then answer, and a
// stall of the stream as one long flat step. The chart's own data is checked against the card's
// stored figures.

const STALL_S = 0.6;
const MODEL = {
  name: "Timeline",
  model: `sim-think?ttft=200&tps=100&chunk=2&len=60&rlen=20&fault=stall:${STALL_S}@1200`,
};

let app: AppSession;
let page: Page;

interface Series {
  xs: number[];
  reasoning: Array<number | null>;
  answer: Array<number | null>;
}

useAppSession({}, (started) => {
  app = started;
  page = started.page;
});

beforeAll(async () => {
  await page.getByRole("button", { name: "打开模型配置" }).click();
  await addModel(page, {
    preset: "OpenAI",
    name: MODEL.name,
    model: MODEL.model,
    baseUrl: `${app.sim.origin}/v1`,
    useProxy: app.ui.isHostServer,
  });
  await closeModelDialog(page);
});

describe("token timeline", () => {
  it("draws the answer's tokens over host time, with its pause flat", async () => {
    await sendMessage(page, "画一条时间线");
    await waitForRoundOver(page);
    const answer = card(lastRound(page), MODEL.name);
    await answer.getByRole("button", { name: "时间线" }).click();
    const chart = answer.getByTestId("token-timeline");
    await chart.locator("canvas").waitFor();
    const series = JSON.parse((await chart.getAttribute("data-series")) ?? "{}") as Series;

    const { sessions } = await storedState<{ sessions: Session[] }>(
      page,
      app.dataHome,
      "velmora-sessions",
    );
    const stored = sessions.flatMap((s) => s.rounds).at(-1)!.responses[0];
    // From the request (0, 0) to the end, x only grows.
    expect(series.xs[0]).toBe(0);
    series.xs.forEach((x, i) => i > 0 && expect(x).toBeGreaterThan(series.xs[i - 1]));
    expect(series.xs.at(-1)).toBe(stored.totalTime);
    // The first piece is the first token, and it was reasoning; the answer follows.
    expect(Math.round(series.xs[1])).toBe(stored.ttft);
    expect(series.reasoning[1]).not.toBeNull();
    const firstAnswer = series.answer.findIndex(
      (v, i) => i > 0 && v !== null && series.reasoning[i] === null,
    );
    expect(Math.round(series.xs[firstAnswer])).toBe(stored.answerTtft);
    // The last point holds every estimated token the card counted.
    expect(Math.round(series.answer.at(-1)!)).toBe(stored.totalTokens);
    // The stall is the longest flat step, exactly the card's longest pause.
    const steps = series.xs.slice(1, -1).map((x, i) => x - series.xs[i]);
    const longest = Math.max(...steps.slice(1));
    expect(Math.round(longest)).toBe(stored.longestGap);
    expect(longest).toBeGreaterThanOrEqual(STALL_S * 1000);

    const box = await chart.locator("canvas").boundingBox();
    expect(box?.width).toBeGreaterThan(250);
    await screenshot(answer, "timeline-01-card");
  });

  it("saves the timeline as a PNG", async () => {
    const chart = card(lastRound(page), MODEL.name).getByTestId("token-timeline");
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      chart.getByRole("button", { name: "PNG" }).click(),
    ]);
    const png = await readFile((await download.path())!);
    expect(png.subarray(0, 8).toString("hex")).toBe("89504e470d0a1a0a");
    expect(png.readUInt32BE(16)).toBeGreaterThan(250);
    await mkdir(ARTIFACTS_DIR, { recursive: true });
    await writeFile(`${ARTIFACTS_DIR}/browser-timeline-02-saved.png`, png);
  });
});
