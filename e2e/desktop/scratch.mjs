import { Builder } from "selenium-webdriver";
import { spawn } from "node:child_process";
const sim = spawn("/work/main/build/velmora-sim", ["--port", "0"]);
const simPort = await new Promise((r) => sim.stdout.once("data", (d) => r(String(d).trim())));
const port = 4444 + Math.floor(Math.random() * 1000);
const driverProc = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "inherit" });
await new Promise((r) => setTimeout(r, 1000));
const caps = {
  browserName: "velmora",
  "webkitgtk:browserOptions": { binary: "/work/main/build/velmora", args: ["--automation"] },
};
const d = await new Builder()
  .usingServer(`http://127.0.0.1:${port}`)
  .withCapabilities(caps)
  .build();
await d.get("velmora://app/");
await d.manage().setTimeouts({ script: 120000 });
for (const model of [
  "sim-instant?len=50000&chunk=1&gap=0",
  "sim-instant?len=50000&chunk=1&gap=0",
]) {
  const r = await d.executeAsyncScript(
    `const [request, done] = arguments; let n = 0, first = 0, bytes = 0; const ipc = window.__VELMORA_IPC__;
    ipc.listen("stream-chunk", (e) => { if (!first) first = performance.now(); n++; bytes += e.data.length; }).then(async () => {
      const t0 = performance.now(); await Promise.all([1,2,3,4,5,6].map((i) => ipc.invoke("stream_llm", {...request, llmId: "m" + i}))); const t1 = performance.now();
      done({ events: n, ms: t1 - t0, perSec: Math.round(n / ((t1 - t0) / 1000)), bytes }); });`,
    {
      url: `http://127.0.0.1:${simPort}/v1/chat/completions`,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ model, stream: true, messages: [{ role: "user", content: "x" }] }),
      roundId: "r",
      llmId: "m",
    },
  );
  console.log(model, JSON.stringify(r));
}
await d.quit();
driverProc.kill();
sim.kill();
