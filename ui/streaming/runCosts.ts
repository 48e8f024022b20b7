import type { BenchRun } from "../stores/types";
import { sampleCost } from "./answerCost";
import { isMeasured, median } from "./runStatistics";

/** What a run cost one model: per answer (median of the measured, successful ones) and in all. */
export interface ModelRunCost {
  llmId: string;
  /** Null when no measured repetition succeeded. */
  medianPerAnswer: number | null;
  /** Every repetition, warm-up and failed ones too: their tokens were paid for as well. */
  total: number;
  currency: string;
  isEstimate: boolean;
}

/** Per model of the run, in its model order; null for a model that had no price. */
export function runCosts(run: BenchRun): Array<ModelRunCost | null> {
  return run.models.map((model) => {
    const samples = run.samples.filter((s) => s.llmId === model.llmId);
    const costs = samples.map((s) => ({ sample: s, cost: sampleCost(s, model.price) }));
    if (model.price === undefined || costs.some((c) => c.cost === null)) return null;
    const measured = costs
      .filter((c) => c.sample.status === "done" && isMeasured(run, c.sample))
      .map((c) => c.cost?.amount ?? 0)
      .sort((a, b) => a - b);
    return {
      llmId: model.llmId,
      medianPerAnswer: measured.length > 0 ? median(measured) : null,
      total: costs.reduce((sum, c) => sum + (c.cost?.amount ?? 0), 0),
      currency: model.price.currency,
      isEstimate: costs.some((c) => c.cost?.isEstimate === true),
    };
  });
}
