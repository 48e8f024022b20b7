import { flushSync } from "react-dom";

/**
 * Redraws of streamed answers, taken in turn in short tasks of their own. Each answer that got
 * new text waits here once (however many pieces arrive meanwhile) and is drawn with the newest
 * text when its turn comes. A task draws answers until its time budget is spent, then yields, so
 * eight fast streams cost the page many short tasks instead of one long render of every answer:
 * input, scrolling and frames get in between, and an answer never waits behind more than one
 * turn of the others.
 */
export type Draw = () => void;

/** Drawing time per task; one answer's redraw is never split, so a task may run a little over. */
const TASK_BUDGET_MS = 8;

const waiting = new Set<Draw>();
let isTaskPosted = false;

const postTask: (task: () => void) => void = (() => {
  // setImmediate where it exists (Node, jsdom tests): a message port would keep Node running.
  if (typeof setImmediate === "function") return (task) => void setImmediate(task);
  if (typeof MessageChannel === "function") {
    const channel = new MessageChannel();
    let pending: (() => void) | null = null;
    channel.port1.onmessage = () => {
      const task = pending;
      pending = null;
      task?.();
    };
    return (task) => {
      pending = task;
      channel.port2.postMessage(null);
    };
  }
  return (task) => void setTimeout(task, 0);
})();

function drawOne(draw: Draw): void {
  waiting.delete(draw);
  // Drawn and committed now, alone: React would otherwise batch every waiting answer into one render.
  flushSync(draw);
}

function runTask(): void {
  isTaskPosted = false;
  const start = performance.now();
  for (const draw of waiting) {
    drawOne(draw);
    if (performance.now() - start >= TASK_BUDGET_MS) break;
  }
  schedule();
}

function schedule(): void {
  if (isTaskPosted || waiting.size === 0) return;
  isTaskPosted = true;
  postTask(runTask);
}

/** Queues `draw`; a draw already waiting keeps its place in the queue. */
export function queueDraw(draw: Draw): void {
  waiting.add(draw);
  schedule();
}

/** Takes `draw` out of the queue (its answer is gone). */
export function cancelDraw(draw: Draw): void {
  waiting.delete(draw);
}

/** Runs every queued draw now (tests, and anything that must show the newest text at once). */
export function flushDraws(): void {
  for (const draw of waiting) drawOne(draw);
}
