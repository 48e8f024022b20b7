import { type ChildProcess, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_MODEL_CONFIG } from "../stores/presets";
import { resetPageGlobals } from "../stores/testing/freshStores";
import type { ModelConfig } from "../stores/types";
import { buildProviderRequest } from "./requestBuilder";

// The direct path (the page's own fetch) against the real simulated model service.

const SIM = resolve(__dirname, "../../build/velmora-sim");
const hasSim = existsSync(SIM);
if (!hasSim) {
  console.warn(
    `Skipping direct-path tests: ${SIM} is not built (cmake --build build --target velmora-sim)`,
  );
}

let sim: ChildProcess | null = null;
let simBase = "";

async function startSim(): Promise<string> {
  sim = spawn(SIM, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: sim.stdout! });
  const first = await new Promise<string>((ok, fail) => {
    lines.once("line", ok);
    sim!.once("exit", (code) => fail(new Error(`velmora-sim exited with ${code}`)));
  });
  const port = Number(first.match(/(\d+)\s*$/)?.[1]);
  return `http://127.0.0.1:${port}`;
}

beforeAll(async () => {
  if (hasSim) simBase = await startSim();
});
afterAll(() => {
  sim?.kill();
});
beforeEach(() => resetPageGlobals());

async function setup(overrides: Partial<ModelConfig> = {}, proxyOrigin?: string) {
  vi.resetModules();
  const { useSessionStore } = await import("../stores/useSessionStore");
  const { useConfigStore } = await import("../stores/useConfigStore");
  const { createStreamEngine } = await import("./streamEngine");
  const id = useConfigStore.getState().addConfig({
    ...DEFAULT_MODEL_CONFIG,
    name: "Sim",
    baseUrl: `${simBase}/v1`,
    model: "sim-instant?len=40",
    ...overrides,
  });
  const config = useConfigStore.getState().configs.find((c) => c.id === id)!;
  const sessionId = useSessionStore.getState().createSession();
  const engine = createStreamEngine({ useBridge: false, proxyOrigin });
  return { useSessionStore, config, sessionId, engine };
}

async function runOne(text: string, overrides: Partial<ModelConfig> = {}, proxyOrigin?: string) {
  const t = await setup(overrides, proxyOrigin);
  const roundId = t.useSessionStore.getState().addRound(t.sessionId, text, [t.config.id]);
  const messages = [{ role: "user" as const, content: text }];
  const streaming = t.engine.stream({
    config: t.config,
    messages,
    sessionId: t.sessionId,
    roundId,
  });
  const response = () =>
    t.useSessionStore.getState().sessions[0].rounds.find((r) => r.id === roundId)!.responses[0];
  return { ...t, roundId, streaming, response, messages };
}

/** The answer text as a plain reader gets it: one fetch, whole body, split lines, JSON.parse. */
async function referenceText(config: ModelConfig, text: string): Promise<string> {
  const request = buildProviderRequest(config, [{ role: "user", content: text }]);
  const body = await (
    await fetch(request.url, {
      method: "POST",
      headers: request.headers,
      body: JSON.stringify(request.body),
    })
  ).text();
  let out = "";
  for (const line of body.split("\n")) {
    if (!line.startsWith("data:") || line.includes("[DONE]")) continue;
    const event = JSON.parse(line.slice(5));
    out +=
      event.choices?.[0]?.delta?.content ??
      (event.type === "content_block_delta" ? (event.delta.text ?? "") : "");
  }
  return out;
}

describe.skipIf(!hasSim)("direct path against velmora-sim", () => {
  it.each([
    {
      dialect: "openai",
      provider: "openai",
      path: "/v1",
      model: "sim-fast?len=60&tps=2000&ttft=30",
    },
    {
      dialect: "anthropic",
      provider: "anthropic",
      path: "",
      model: "sim-fast?len=60&tps=2000&ttft=30",
    },
    {
      dialect: "characters split across chunks",
      provider: "openai",
      path: "/v1",
      model: "sim-emoji?len=40&tps=0&ttft=0",
    },
    {
      dialect: "one byte per chunk",
      provider: "openai",
      path: "/v1",
      model: "sim-instant?len=8&fault=bytewise",
    },
  ])("streams an answer into the store: $dialect", async ({ provider, path, model }) => {
    const overrides = { provider, baseUrl: simBase + path, model };
    const run = await runOne("讲一个故事", overrides);
    await run.streaming;
    const response = run.response();
    const expected = await referenceText(run.config, "讲一个故事");
    expect(expected.length).toBeGreaterThan(0);
    expect(response.content).toBe(expected);
    expect(response.content).not.toContain("\uFFFD");
    expect(response).toMatchObject({
      status: "done",
      totalTokens: Math.round(expected.length / 4),
    });
    expect(response.ttft).toBeGreaterThan(0);
    expect(response.totalTime).toBeGreaterThanOrEqual(response.ttft);
    expect(response.speedDots).toHaveLength(Math.floor(expected.length / 4 / 3));
    expect(response.error).toBeUndefined();
  });

  it("an HTTP error gives its status and the first 200 characters of the body", async () => {
    const model = "sim?fault=status:401:long";
    const run = await runOne("q", { model });
    await run.streaming;
    const request = buildProviderRequest(run.config, run.messages);
    const raw = await fetch(request.url, {
      method: "POST",
      headers: request.headers,
      body: JSON.stringify(request.body),
    });
    const body = await raw.text();
    expect(body.length).toBeGreaterThan(200);
    expect(run.response()).toMatchObject({
      status: "error",
      error: "HTTP 401: " + body.slice(0, 200),
    });
  });

  it("a network failure gives the fetch facility's message", async () => {
    const closed = createServer();
    await new Promise<void>((ok) => closed.listen(0, "127.0.0.1", ok));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((ok) => closed.close(() => ok()));
    const run = await runOne("q", { baseUrl: `http://127.0.0.1:${port}/v1` });
    await run.streaming;
    expect(run.response()).toMatchObject({ status: "error", error: "fetch failed" });
  });

  it("a body cut off after some text keeps the text and fails", async () => {
    const run = await runOne("q", { model: "sim-instant?len=200&fault=reset@1500" });
    await run.streaming;
    expect(run.response().status).toBe("error");
    expect(run.response().content.length).toBeGreaterThan(0);
  });

  it.each([
    {
      provider: "openai",
      error: "服务商错误: The server had an error while processing your request. (server_error)",
    },
    { provider: "anthropic", error: "服务商错误: Overloaded (overloaded_error)" },
  ])("$provider: an error event inside a 200 stream fails the answer, text kept", async (c) => {
    const run = await runOne("q", {
      provider: c.provider,
      model: "sim-instant?len=40&fault=errorevent",
      baseUrl: c.provider === "anthropic" ? simBase : `${simBase}/v1`,
    });
    await run.streaming;
    expect(run.response()).toMatchObject({ status: "error", error: c.error });
    expect(run.response().content.length).toBeGreaterThan(0);
  });

  it.each([
    { includeUsage: true, status: "error" },
    { includeUsage: false, status: "done" },
  ])(
    "a server that rejects stream_options: includeUsage $includeUsage gives $status",
    async ({ includeUsage, status }) => {
      const run = await runOne("q", { model: "sim-instant?len=8&strict=1", includeUsage });
      await run.streaming;
      expect(run.response().status).toBe(status);
      if (status === "error") expect(run.response().error).toMatch(/^HTTP 400: .*stream_options/);
      else expect(run.response().outputTokens).toBeUndefined(); // no count asked, none shown
    },
  );

  it("reads the provider's exact count and keeps the estimate apart", async () => {
    const run = await runOne("q", { model: "sim-instant?len=20&usage=321" });
    await run.streaming;
    expect(run.response()).toMatchObject({ status: "done", outputTokens: 321, totalTokens: 20 });
  });

  it("stop while text streams keeps the text as done; nothing arrives afterwards", async () => {
    const run = await runOne("q", { model: "sim-slow?tps=40&ttft=0&len=400" });
    await vi.waitFor(() => expect(run.response().content.length).toBeGreaterThan(0), {
      timeout: 3000,
    });
    run.engine.cancelAll(run.roundId);
    await run.streaming;
    const stopped = run.response();
    expect(stopped).toMatchObject({ status: "done" });
    expect(stopped.totalTime).toBeGreaterThan(0);
    await new Promise((ok) => setTimeout(ok, 300));
    expect(run.response()).toBe(stopped);
  });

  it("stop before the response head closes the response as stopped", async () => {
    const run = await runOne("q", { model: "sim?ttft=5000" });
    await new Promise((ok) => setTimeout(ok, 100));
    run.engine.cancelAll(run.roundId);
    await run.streaming;
    expect(run.response()).toMatchObject({ status: "error", error: "已停止", content: "" });
  });

  describe("through the same-origin proxy", () => {
    let proxy: Server;
    let proxyOrigin = "";
    const seen: Array<{ rawQuery: string; target: string }> = [];

    beforeAll(async () => {
      // Stands in for a development server's /api/proxy: forwards the POST.
      proxy = createServer(async (req, res) => {
        const url = new URL(req.url ?? "", "http://127.0.0.1");
        const target = url.searchParams.get("url") ?? "";
        seen.push({ rawQuery: url.search, target });
        if (url.pathname !== "/api/proxy") {
          res.writeHead(403).end("forbidden");
          return;
        }
        const chunks: Buffer[] = [];
        for await (const chunk of req) chunks.push(chunk as Buffer);
        const upstream = await fetch(target, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: Buffer.concat(chunks),
        });
        res.writeHead(upstream.status, {
          "Content-Type": upstream.headers.get("content-type") ?? "text/plain",
        });
        const reader = upstream.body!.getReader();
        for (let part = await reader.read(); !part.done; part = await reader.read()) {
          res.write(part.value);
        }
        res.end();
      });
      await new Promise<void>((ok) => proxy.listen(0, "127.0.0.1", ok));
      proxyOrigin = `http://127.0.0.1:${(proxy.address() as AddressInfo).port}`;
    });
    afterAll(() => new Promise<void>((ok) => proxy.close(() => ok())));

    it("sends the full request URL percent-encoded in url=", async () => {
      const run = await runOne(
        "经由代理",
        { useProxy: true, model: "sim-instant?len=20" },
        proxyOrigin,
      );
      await run.streaming;
      const last = seen.at(-1)!;
      expect(last.target).toBe(`${simBase}/v1/chat/completions`);
      expect(last.rawQuery).toBe(`?url=${encodeURIComponent(`${simBase}/v1/chat/completions`)}`);
      expect(last.rawQuery).not.toMatch(/url=http:\/\//);
      expect(run.response()).toMatchObject({ status: "done" });
      expect(run.response().content).toBe(await referenceText(run.config, "经由代理"));
    });

    it("keeps ? and / of the request URL inside the parameter", async () => {
      const base = `${simBase}/v1?tenant=a/b`;
      const run = await runOne("q", { useProxy: true, baseUrl: base }, proxyOrigin);
      await run.streaming;
      expect(seen.at(-1)!.target).toBe(`${base}/chat/completions`);
      expect(seen.at(-1)!.rawQuery).toBe(`?url=${encodeURIComponent(`${base}/chat/completions`)}`);
    });
  });
});
