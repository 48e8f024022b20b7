import { execFileSync } from "node:child_process";
import type { Page } from "playwright-core";

// What a page hands to the host's history, recorded in the page itself, for tests that reload
// it mid-stream: the next page of the tab reads it from local storage (written at once, in the
// page that sends).

interface AppendText {
  op: string;
  roundId: string;
  at?: { content: number };
  content?: string;
}

/** Records every answer text the page sends (by round) under `sent:<round id>`. */
export async function recordSentText({ page }: { page: Page }): Promise<void> {
  await page.addInitScript(() => {
    const original = window.fetch.bind(window);
    window.fetch = (input, init) => {
      if (String(input).endsWith("/api/invoke") && typeof init?.body === "string") {
        try {
          const message = JSON.parse(init.body) as { cmd?: string; args?: { ops?: unknown[] } };
          for (const op of message.cmd === "history_apply" ? (message.args?.ops ?? []) : []) {
            const text = op as AppendText;
            if (text.op !== "appendText" || text.content === undefined || !text.at) continue;
            const key = `sent:${text.roundId}`;
            const before = localStorage.getItem(key) ?? "";
            // A piece sent again (in a later batch) adds nothing to what was sent.
            const sent = before.slice(0, text.at.content) + text.content;
            if (!before.startsWith(sent)) localStorage.setItem(key, sent);
          }
        } catch {
          // not a message of ours
        }
      }
      return original(input, init);
    };
  });
}

/** The process listening on the origin's port. */
export function serverPid(origin: string): number {
  const port = new URL(origin).port;
  const line = execFileSync("ss", ["-ltnpH", `sport = :${port}`], { encoding: "utf8" });
  const pid = /pid=(\d+)/.exec(line)?.[1];
  if (pid === undefined) throw new Error(`no process listens on ${port}: ${line}`);
  return Number(pid);
}

/** Text without its paragraph breaks, as a drawn answer and a stored one can be compared. */
export const bare = (text: string) => text.replace(/\s+/g, "");

/** Where two texts part, said so that a failed comparison of long answers can be read. */
export function textDifference(expected: string, actual: string): string {
  let at = 0;
  while (at < expected.length && expected[at] === actual[at]) at++;
  const around = (text: string) => JSON.stringify(text.slice(Math.max(0, at - 20), at + 40));
  return (
    `expected ${expected.length} characters, got ${actual.length}; they part at ${at}: ` +
    `expected …${around(expected)}, got …${around(actual)}`
  );
}

/** The first answer of a round of the open session, as the host stores it. */
export function storedAnswer(
  page: Page,
  round: string,
): Promise<{ content: string; status: string; stopped?: true }> {
  return page.evaluate(async (round) => {
    const boot = (
      window as unknown as { __VELMORA_BOOT__: { history: { currentSessionId: string } } }
    ).__VELMORA_BOOT__;
    const loaded = (await window.__VELMORA_IPC__!.invoke("history_session", {
      sessionId: boot.history.currentSessionId,
    })) as {
      rounds: { id: string; responses: { content: string; status: string; stopped?: true }[] }[];
    };
    return loaded.rounds.find((r) => r.id === round)!.responses[0];
  }, round);
}
