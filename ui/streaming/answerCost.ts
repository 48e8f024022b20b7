import type { ModelPrice, ModelResponse, RunSample } from "../stores/types";
import type { ChatMessage } from "./requestBuilder";

// What an answer cost: input tokens at the input price plus output tokens at the output price,
// both per million tokens. The provider's counts where it sent them, else the estimates (UTF-16
// length / 4), and then the cost is marked as an estimate ("≈").

export interface Cost {
  amount: number;
  currency: string;
  /** Some count it was computed from was the estimate, not the provider's. */
  isEstimate: boolean;
}

export interface TokenCount {
  count: number;
  isEstimate: boolean;
}

/** A price the user entered in full: both numbers finite and not negative. */
export function isUsablePrice(price: ModelPrice | undefined): price is ModelPrice {
  return (
    price !== undefined &&
    Number.isFinite(price.inputPerMillion) &&
    Number.isFinite(price.outputPerMillion) &&
    price.inputPerMillion >= 0 &&
    price.outputPerMillion >= 0
  );
}

export function costOf(
  price: ModelPrice | undefined,
  input: TokenCount,
  output: TokenCount,
): Cost | null {
  if (!isUsablePrice(price)) return null;
  return {
    amount: (input.count * price.inputPerMillion + output.count * price.outputPerMillion) / 1e6,
    currency: price.currency,
    isEstimate: input.isEstimate || output.isEstimate,
  };
}

/** The estimated tokens of what a model was sent: every message's text, UTF-16 length / 4. */
export function estimateInputTokens(messages: readonly ChatMessage[]): number {
  return Math.round(messages.reduce((sum, m) => sum + m.content.length, 0) / 4);
}

/** An answer's cost; `inputEstimate` stands in when the provider sent no input count. */
export function answerCost(
  response: ModelResponse,
  price: ModelPrice | undefined,
  inputEstimate: number,
): Cost | null {
  const input: TokenCount =
    typeof response.promptTokens === "number"
      ? { count: response.promptTokens, isEstimate: false }
      : { count: inputEstimate, isEstimate: true };
  const output: TokenCount =
    typeof response.outputTokens === "number"
      ? { count: response.outputTokens, isEstimate: false }
      : { count: response.totalTokens, isEstimate: true };
  return costOf(price, input, output);
}

/** A repetition's cost, from the counts the run kept of it. */
export function sampleCost(sample: RunSample, price: ModelPrice | undefined): Cost | null {
  return costOf(
    price,
    { count: sample.inputTokens ?? 0, isEstimate: sample.isInputEstimated !== false },
    { count: sample.outputTokens, isEstimate: sample.isEstimated },
  );
}

/** Two decimals from 1 on; below, three significant digits (a few tokens cost fractions). */
export function formatAmount(amount: number): string {
  if (!(amount > 0)) return "0";
  if (amount >= 1) return amount.toFixed(2);
  const digits = Math.min(12, 2 - Math.floor(Math.log10(amount)));
  return amount.toFixed(digits).replace(/0+$/, "").replace(/\.$/, "");
}

/** "≈0.0123 USD" for an estimate, "0.0123 USD" otherwise. */
export function formatCost(cost: Cost): string {
  const currency = cost.currency.trim();
  return `${cost.isEstimate ? "≈" : ""}${formatAmount(cost.amount)}${currency === "" ? "" : ` ${currency}`}`;
}
