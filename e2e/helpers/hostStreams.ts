import type { Page } from "playwright-core";

// Host streams run straight through a page's bridge, below the UI: for tests of the bridge
// itself (calls sent again, a lost event stream). The page records what its listener hears.

export interface StreamChunk {
  roundId: string;
  data: string;
  done: boolean;
}

/** Registers a page listener of its own that keeps every "stream-chunk" event it hears. */
export async function recordStreamChunks(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const chunks: StreamChunk[] = [];
    Object.assign(window, { __chunks: chunks });
    await window.__VELMORA_IPC__!.listen("stream-chunk", (payload) =>
      chunks.push(payload as StreamChunk),
    );
  });
}

/** The recorded chunks of one round, in the order heard. */
export function chunksOf(page: Page, round: string): Promise<StreamChunk[]> {
  return page.evaluate(
    (round) =>
      ((window as unknown as { __chunks?: StreamChunk[] }).__chunks ?? []).filter(
        (chunk) => chunk.roundId === round,
      ),
    round,
  );
}

/**
 * Runs one host stream of `model` from the simulator at `simOrigin` through the page's bridge;
 * resolves with the command's outcome, "ok" or "failed: <the error>".
 */
export function runHostStream(
  page: Page,
  simOrigin: string,
  round: string,
  model: string,
): Promise<string> {
  return page.evaluate(
    ({ round, model, url }) =>
      window
        .__VELMORA_IPC__!.invoke("stream_llm", {
          url,
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({
            model,
            stream: true,
            messages: [{ role: "user", content: "你好" }],
          }),
          roundId: round,
          llmId: "m",
        })
        .then(
          () => "ok",
          (error: unknown) => `failed: ${String(error)}`,
        ),
    { round, model, url: `${simOrigin}/v1/chat/completions` },
  );
}
