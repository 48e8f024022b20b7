import { describe, expect, it } from "vitest";
import { newResponse } from "../stores/sessionRecords";
import type { BenchRun, ModelPrice, ModelResponse, RunSample } from "../stores/types";
import { answerCost, estimateInputTokens, formatCost, sampleCost } from "./answerCost";
import { runCosts } from "./runCosts";

const PRICE: ModelPrice = { inputPerMillion: 2.5, outputPerMillion: 10, currency: "USD" };

const response = (patch: Partial<ModelResponse>): ModelResponse => ({
  ...newResponse("a"),
  status: "done",
  totalTokens: 400,
  ...patch,
});

describe("answer cost", () => {
  it.each([
    {
      what: "provider counts: exact",
      response: response({ promptTokens: 1000, outputTokens: 500 }),
      price: PRICE,
      amount: 0.0075, // 1000 × 2.5 / 1e6 + 500 × 10 / 1e6
      isEstimate: false,
      text: "0.0075 USD",
    },
    {
      what: "no output count: the estimate, marked",
      response: response({ promptTokens: 1000 }),
      price: PRICE,
      amount: 0.0065, // 400 estimated output tokens
      isEstimate: true,
      text: "≈0.0065 USD",
    },
    {
      what: "no input count: the estimate of what was sent",
      response: response({ outputTokens: 500 }),
      price: PRICE,
      amount: 0.005 + (120 * 2.5) / 1e6,
      isEstimate: true,
      text: "≈0.0053 USD",
    },
    {
      what: "a million output tokens at a round price",
      response: response({ promptTokens: 0, outputTokens: 1_000_000 }),
      price: { inputPerMillion: 0, outputPerMillion: 12, currency: "¥" },
      amount: 12,
      isEstimate: false,
      text: "12.00 ¥",
    },
  ])("$what", ({ response: r, price, amount, isEstimate, text }) => {
    const cost = answerCost(r, price, 120);
    expect(cost?.amount).toBeCloseTo(amount, 12);
    expect(cost?.isEstimate).toBe(isEstimate);
    expect(cost && formatCost(cost)).toBe(text);
  });

  it.each([
    ["no price", undefined],
    ["a price not a number", { inputPerMillion: Number.NaN, outputPerMillion: 1, currency: "" }],
    ["a negative price", { inputPerMillion: -1, outputPerMillion: 1, currency: "" }],
  ])("shows none for %s", (_what, price) => {
    expect(answerCost(response({ outputTokens: 5 }), price, 0)).toBeNull();
  });

  it("estimates what was sent as the answers are: UTF-16 length / 4", () => {
    expect(
      estimateInputTokens([
        { role: "system", content: "简短" },
        { role: "user", content: "hello world!" },
      ]),
    ).toBe(4); // 14 units
  });
});

const sample = (repetition: number, patch: Partial<RunSample> = {}): RunSample => ({
  repetition,
  llmId: "a",
  startedAt: 0,
  status: "done",
  ttft: 100,
  avgTps: 10,
  totalTime: 1000,
  outputTokens: 100,
  isEstimated: false,
  inputTokens: 1000,
  isInputEstimated: false,
  ...patch,
});

const run = (samples: RunSample[], price: ModelPrice | null = PRICE): BenchRun => ({
  id: "r",
  message: "m",
  startedAt: 0,
  options: { repetitions: 3, mode: "together", pauseMs: 0, warmup: true },
  models: [{ llmId: "a", name: "A", model: "x", host: "h", ...(price ? { price } : {}) }],
  status: "done",
  samples,
  texts: [],
});

describe("run cost", () => {
  it("gives the median per measured answer and the total of every repetition", () => {
    // Costs: warm-up 0.0035; 0.0035, 0.0045 (200 out), 0.0055 (300 out, failed).
    const [cost] = runCosts(
      run([
        sample(0),
        sample(1),
        sample(2, { outputTokens: 200 }),
        sample(3, { outputTokens: 300, status: "error" }),
      ]),
    );
    expect(cost?.medianPerAnswer).toBeCloseTo(0.004, 12);
    expect(cost?.total).toBeCloseTo(0.0035 * 2 + 0.0045 + 0.0055, 12);
    expect(cost?.isEstimate).toBe(false);
    expect(cost?.currency).toBe("USD");
  });

  it("marks a run estimated when any count was, and gives none without a price", () => {
    const [estimated] = runCosts(run([sample(1), sample(2, { isInputEstimated: true })]));
    expect(estimated?.isEstimate).toBe(true);
    expect(runCosts(run([sample(1)], null))).toEqual([null]);
    // A sample from before input counts were kept costs its output only, as an estimate.
    const old = sample(1);
    delete old.inputTokens;
    delete old.isInputEstimated;
    expect(sampleCost(old, PRICE)).toEqual({ amount: 0.001, currency: "USD", isEstimate: true });
  });
});
