import { describe, expect, it } from "vitest";
import { HostWriter, LOST_CONNECTION_TEXT } from "./hostWriter";

// A store text that browser mode's lost event stream cut off is sent once more (the next call
// connects again), so following "请刷新页面" does not lose the change; other refusals stand.

const LOST = `${LOST_CONNECTION_TEXT}，请刷新页面 (TypeError: network error)`;
const FULL = "保存失败：磁盘已满 (write: No space left on device)";

async function writes(answers: Array<string | null>, texts: string[]) {
  const sent: string[] = [];
  const outcomes: string[] = [];
  const writer = new HostWriter(
    (_key, text) => {
      sent.push(text);
      const answer = answers.shift() ?? null;
      return answer === null ? Promise.resolve() : Promise.reject(answer);
    },
    {
      onSuccess: () => outcomes.push("ok"),
      onFailure: (_key, reason) => outcomes.push(String(reason).slice(0, 4)),
    },
  );
  for (const text of texts) writer.write("velmora-config", text);
  await writer.whenIdle();
  return { sent, outcomes };
}

describe("HostWriter after a refused write", () => {
  it.each([
    ["a lost connection: the same text once more", [LOST, null], ["v1"], ["v1", "v1"]],
    ["lost twice: sent once more only", [LOST, LOST], ["v1"], ["v1", "v1"]],
    ["another refusal: not sent again", [FULL], ["v1"], ["v1"]],
    ["a newer text waiting: only the newer follows", [LOST, null], ["v1", "v2"], ["v1", "v2"]],
  ])("%s", async (_label, answers, texts, expected) => {
    const { sent } = await writes([...answers], texts);
    expect(sent).toEqual(expected);
  });

  it("reports the refusal, then the resend's success", async () => {
    const { outcomes } = await writes([LOST, null], ["v1"]);
    expect(outcomes).toEqual([LOST.slice(0, 4), "ok"]);
  });
});
