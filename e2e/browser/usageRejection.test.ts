import { describe, expect, it } from "vitest";
import { clearSimRequests, simRequests } from "../desktop/helpers/simRequests";
import {
  addModel,
  answerText,
  card,
  closeModelDialog,
  dialog,
  lastRound,
  modelRow,
  openModelDialog,
  sendMessage,
  waitForRoundOver,
} from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { type AppSession, useAppSession } from "../helpers/appSession";

// A compatible server that refuses the member asking for token counts: the card says so and
// offers the fix, which turns the model's switch off and asks again.

let app: AppSession;

useAppSession({ width: 1280, height: 860 }, (started) => (app = started));

const STRICT_MODEL = "sim?strict=1&ttft=50&tps=200&len=40";

interface ChatBody {
  model: string;
  stream_options?: unknown;
}

async function chatBodies(): Promise<ChatBody[]> {
  return (await simRequests(app.sim))
    .filter((request) => request.path.endsWith("/chat/completions"))
    .map((request) => JSON.parse(request.body) as ChatBody);
}

describe("a server that rejects stream_options", () => {
  it("fails with the server's message and offers to turn the counts off and retry", async () => {
    const { page } = app;
    await openModelDialog(page);
    await addModel(page, {
      preset: "OpenAI",
      name: "Strict",
      baseUrl: `${app.sim.origin}/v1`,
      model: STRICT_MODEL,
    });
    await closeModelDialog(page);
    await clearSimRequests(app.sim);
    await sendMessage(page, "统计一下");
    await waitForRoundOver(page);

    const strict = card(lastRound(page), "Strict");
    await expect.poll(() => strict.getAttribute("data-status")).toBe("error");
    const alert = strict.getByRole("alert");
    await expect
      .poll(() => alert.innerText())
      .toContain("Unrecognized request argument supplied: stream_options");
    await expect.poll(() => alert.innerText()).toContain("该服务不接受 token 统计请求");
    expect((await chatBodies()).map((body) => body.stream_options)).toEqual([
      { include_usage: true },
    ]);
    await screenshot(strict, "usage-rejected");
  });

  it("retries without the member once the fix is pressed, and the switch stays off", async () => {
    const { page } = app;
    const strict = card(lastRound(page), "Strict");
    await strict.getByRole("button", { name: "关闭 token 统计并重试" }).click();
    await expect.poll(() => strict.getAttribute("data-status"), { timeout: 30_000 }).toBe("done");
    // The finished text is drawn in the card's turn, a frame or more after its status.
    await expect.poll(() => answerText(strict)).not.toBe("");
    await expect.poll(() => strict.getByRole("alert").count()).toBe(0);
    const bodies = await chatBodies();
    expect(bodies).toHaveLength(2);
    expect("stream_options" in bodies[1]).toBe(false);
    await screenshot(strict, "usage-fixed");

    await openModelDialog(page);
    await modelRow(page, "Strict").getByTitle("编辑").click();
    const usageSwitch = dialog(page).getByRole("switch", { name: "请求服务商的 token 统计" });
    expect(await usageSwitch.getAttribute("aria-checked")).toBe("false");
    await closeModelDialog(page);
  });
});
