import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";

export interface RunningProcess {
  /** The first line the process printed on standard output. */
  firstLine: string;
  child: ChildProcess;
  stop(): Promise<void>;
}

/** Ends a child with SIGTERM, and SIGKILL if it is still there 3 s later. */
export function stopChild(child: ChildProcess): Promise<void> {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const killer = setTimeout(() => child.kill("SIGKILL"), 3000);
    child.once("exit", () => {
      clearTimeout(killer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

/**
 * Starts a program and waits for its first line of standard output (our servers print the
 * port or address they bound there). Standard error is kept for the failure message.
 */
export function startProcess(
  command: string,
  args: string[],
  { timeoutMs = 20_000, env }: { timeoutMs?: number; env?: NodeJS.ProcessEnv } = {},
): Promise<RunningProcess> {
  const child = spawn(command, args, {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...env },
  });
  let stderr = "";
  child.stderr!.setEncoding("utf8");
  child.stderr!.on("data", (text: string) => {
    stderr = (stderr + text).slice(-4000);
  });

  const stop = () => stopChild(child);

  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => {
      void stop();
      reject(new Error(`${command} printed nothing within ${timeoutMs} ms\n${stderr}`));
    }, timeoutMs);
    lines.once("line", (line) => {
      clearTimeout(timer);
      // Keep draining so the child never blocks on a full pipe.
      child.stdout!.resume();
      resolve({ firstLine: line, child, stop });
    });
    child.once("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} exited with ${code} before printing\n${stderr}`));
    });
  });
}

/** The port in a line such as "43125" or "http://127.0.0.1:43125/". */
export function portFromLine(line: string): number {
  const match = /(?::|^)(\d{2,5})\/?\s*$/.exec(line.trim()) ?? /:(\d{2,5})\b/.exec(line);
  if (!match) throw new Error(`no port in "${line}"`);
  return Number(match[1]);
}
