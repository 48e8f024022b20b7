import { newId } from "../stores/ids";
import type { BenchRun, ModelConfig, RunModel, RunOptions, RunSample } from "../stores/types";
import { useConfigStore } from "../stores/useConfigStore";
import { useSessionStore } from "../stores/useSessionStore";
import { estimateInputTokens, isUsablePrice } from "./answerCost";
import { buildConversation, buildHistory } from "./conversation";
import type { ChatMessage } from "./requestBuilder";
import { sampleFromResponse } from "./runSample";
import { createScratchRecorder, type ScratchRecorder } from "./scratchRecorder";
import { createStreamEngine, type StreamEngine, type StreamEngineOptions } from "./streamEngine";

export const MIN_REPETITIONS = 2;
export const MAX_REPETITIONS = 100;
/** From this many repetitions on, a warm-up repetition is proposed. */
export const WARMUP_FROM = 5;

/** What a run's engine must do: record into the scratch recorder and keep no timelines. */
export type RunEngineOptions = Required<Pick<StreamEngineOptions, "recorder" | "keepsTimelines">>;

export interface RunFlowOptions {
  /** Makes the engine the repetitions stream through, from the options the run needs of it. */
  createEngine?: (options: RunEngineOptions) => StreamEngine;
  /** The run in progress, or null once it ended or was stopped. */
  onRunningChange(runId: string | null): void;
  /** Waits between repetitions; resolves early when `signal` aborts. */
  wait?: (ms: number, signal: AbortSignal) => Promise<void>;
}

export interface RunFlow {
  /** Runs the message per enabled model as often as asked; completes when the run is over. */
  startRun(text: string, options: RunOptions): Promise<void>;
  /** Stops the running run at once; the repetitions it completed stay. */
  stopRun(): void;
}

export function clampRepetitions(value: number): number {
  if (!Number.isFinite(value)) return MIN_REPETITIONS;
  return Math.min(MAX_REPETITIONS, Math.max(MIN_REPETITIONS, Math.round(value)));
}

/** Host and port of a base URL; empty when it does not parse. */
export function baseUrlHost(baseUrl: string): string {
  try {
    return new URL(baseUrl).host;
  } catch {
    return "";
  }
}

function runModel(config: ModelConfig): RunModel {
  return {
    llmId: config.id,
    name: config.name,
    model: config.model,
    host: baseUrlHost(config.baseUrl),
    ...(isUsablePrice(config.price) ? { price: { ...config.price } } : {}),
  };
}

function waitFor(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(resolve, ms);
    signal.addEventListener("abort", () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

interface ActiveRun {
  sessionId: string;
  runId: string;
  roundId: string | null;
  stop: AbortController;
}

export function createRunFlow({
  createEngine = (options) => createStreamEngine(options),
  onRunningChange,
  wait = waitFor,
}: RunFlowOptions): RunFlow {
  const scratch: ScratchRecorder = createScratchRecorder();
  // Repetitions are no cards: their arrivals are not kept for a timeline.
  const engine = createEngine({ recorder: () => scratch, keepsTimelines: false });
  let active: ActiveRun | null = null;

  /** One repetition of every model; its samples, or null when it was stopped. */
  async function repetition(
    run: ActiveRun,
    models: readonly ModelConfig[],
    conversations: ReadonlyMap<string, ChatMessage[]>,
    index: number,
    mode: RunOptions["mode"],
  ): Promise<RunSample[] | null> {
    const roundId = newId();
    run.roundId = roundId;
    const startedAt = new Map<string, number>();
    const streamOne = (config: ModelConfig) => {
      startedAt.set(config.id, Date.now());
      return engine.stream({
        config,
        messages: conversations.get(config.id) ?? [],
        sessionId: run.sessionId,
        roundId,
      });
    };
    if (mode === "oneByOne") {
      for (const config of models) {
        if (run.stop.signal.aborted) break;
        await streamOne(config);
      }
    } else {
      await Promise.allSettled(models.map(streamOne));
    }
    if (run.stop.signal.aborted) {
      scratch.clear(roundId);
      return null;
    }
    const samples = models.map((config) =>
      sampleFromResponse(
        scratch.response(roundId, config.id),
        config.id,
        index,
        startedAt.get(config.id) ?? Date.now(),
        estimateInputTokens(conversations.get(config.id) ?? []),
      ),
    );
    return samples;
  }

  async function startRun(text: string, options: RunOptions): Promise<void> {
    if (active !== null) return;
    const { configs, settings } = useConfigStore.getState();
    const models = configs.filter((c) => c.enabled);
    if (models.length === 0) return;
    const store = useSessionStore.getState();
    const current = store.currentSessionId;
    const sessionId =
      current !== null && store.sessions.some((s) => s.id === current)
        ? current
        : store.createSession();

    // The same conversation a send would make: the run measures the message in its context.
    const session = useSessionStore.getState().sessions.find((s) => s.id === sessionId);
    const history = buildHistory(session?.rounds ?? []);
    const conversations = new Map(
      models.map((config) => [config.id, buildConversation(config, settings, history, text)]),
    );

    const repetitions = clampRepetitions(options.repetitions);
    const record: BenchRun = {
      id: newId(),
      message: text,
      startedAt: Date.now(),
      options: { ...options, repetitions, pauseMs: Math.max(0, options.pauseMs) },
      models: models.map(runModel),
      status: "running",
      samples: [],
      texts: [],
    };
    useSessionStore.getState().addRun(sessionId, record);
    const run: ActiveRun = {
      sessionId,
      runId: record.id,
      roundId: null,
      stop: new AbortController(),
    };
    active = run;
    onRunningChange(record.id);

    const first = record.options.warmup ? 0 : 1;
    for (let index = first; index <= repetitions; index++) {
      if (index > first && record.options.pauseMs > 0) {
        await wait(record.options.pauseMs, run.stop.signal);
      }
      if (run.stop.signal.aborted) break;
      const samples = await repetition(run, models, conversations, index, record.options.mode);
      if (samples === null) break;
      const roundId = run.roundId ?? "";
      const texts =
        index === first || record.options.keepAllTexts === true
          ? models.map((config) => {
              const response = scratch.response(roundId, config.id);
              return {
                llmId: config.id,
                ...(record.options.keepAllTexts === true ? { repetition: index } : {}),
                content: response?.content ?? "",
                ...(response?.reasoning ? { reasoning: response.reasoning } : {}),
              };
            })
          : undefined;
      scratch.clear(roundId);
      useSessionStore.getState().addRunSamples(sessionId, record.id, samples, texts);
    }
    if (active === run) {
      active = null;
      useSessionStore.getState().setRunStatus(sessionId, record.id, "done");
      onRunningChange(null);
    }
  }

  function stopRun(): void {
    const run = active;
    if (run === null) return;
    active = null;
    run.stop.abort();
    if (run.roundId !== null) engine.cancelAll(run.roundId);
    useSessionStore.getState().setRunStatus(run.sessionId, run.runId, "stopped");
    onRunningChange(null);
  }

  return { startRun, stopRun };
}
