// A browser-mode page as the bridge script runs it, for benchmarks: logs in with the printed
// address, opens the page's event stream and posts messages with the page's id and call numbers.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";

function firstLine(child) {
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`exited with ${code} before printing`)));
  });
}

export async function startSim(buildDir) {
  const child = spawn(join(buildDir, "velmora-sim"), ["--port", "0"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const origin = `http://127.0.0.1:${(await firstLine(child)).trim()}`;
  return {
    origin,
    requests: async () => (await fetch(`${origin}/__requests`)).json(),
    stop: () => child.kill("SIGTERM"),
  };
}

/** `velmora --serve` with its own data folder; no keyring answers, so the key goes to a file. */
export async function startServer(buildDir, home) {
  const child = spawn(join(buildDir, "velmora"), ["--serve"], {
    stdio: ["ignore", "pipe", "ignore"],
    env: {
      ...process.env,
      XDG_DATA_HOME: home,
      XDG_CONFIG_HOME: home,
      DBUS_SESSION_BUS_ADDRESS: "",
    },
  });
  const address = (await firstLine(child)).trim();
  return {
    address,
    origin: new URL(address).origin,
    pid: child.pid,
    stop: () => child.kill("SIGTERM"),
  };
}

export async function openPage(address) {
  const origin = new URL(address).origin;
  const login = await fetch(address, { redirect: "manual" });
  const headers = {
    Cookie: login.headers.get("set-cookie").split(";")[0],
    "Sec-Fetch-Site": "same-origin",
  };
  const script = await (await fetch(`${origin}/api/bridge.js`, { headers })).text();
  const token = /const token = "([0-9a-f]+)"/.exec(script)[1];
  const abort = new AbortController();
  const events = await fetch(`${origin}/api/events`, { headers, signal: abort.signal });
  const reader = events.body.getReader();
  const decoder = new TextDecoder();
  const replies = new Map();
  const listeners = new Set();
  let pending = "";
  let page = null;
  let opened;
  const isOpen = new Promise((resolve) => (opened = resolve));
  void (async () => {
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        pending += decoder.decode(value, { stream: true });
        for (let end; (end = pending.indexOf("\n")) >= 0;) {
          const line = pending.slice(0, end);
          pending = pending.slice(end + 1);
          if (page === null && line.startsWith("P ")) {
            page = line.slice(2);
            opened();
          } else if (line.startsWith("E ")) {
            for (const event of JSON.parse(line.slice(2))) for (const l of listeners) l(event);
          } else if (line.startsWith("R ")) {
            const space = line.indexOf(" ", 2);
            const answer = JSON.parse(line.slice(space + 1));
            replies.get(Number(line.slice(2, space)))?.(answer);
          }
        }
      }
    } catch {
      // left
    }
  })();
  await isOpen;
  let call = 1;
  return {
    headers,
    onEvent(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    call(cmd, args) {
      const number = call++;
      const answered = new Promise((resolve, reject) =>
        replies.set(number, (answer) => (answer.ok ? resolve(answer.value) : reject(answer.error))),
      );
      void fetch(`${origin}/api/invoke`, {
        method: "POST",
        headers: { ...headers, "X-Velmora-Page": page, "X-Velmora-Call": String(number) },
        body: JSON.stringify({ token, cmd, args }),
      });
      return answered;
    },
    leave: () => abort.abort(),
  };
}
