import type { AppSettings, ModelConfig, ModelResponse, Round } from "../stores/types";
import { answerCost, type Cost, estimateInputTokens, isUsablePrice } from "./answerCost";
import { buildConversation, buildHistory } from "./conversation";

/**
 * The cost of one answer of `rounds[roundIndex]` at the model's price. Where the provider sent
 * no input count, what was sent is estimated from the conversation as a send builds it (system
 * prompt, the earlier rounds' history, the question), so the cost is then an estimate.
 */
export function roundAnswerCost(
  rounds: readonly Round[],
  roundIndex: number,
  response: ModelResponse,
  config: ModelConfig,
  settings: AppSettings,
): Cost | null {
  if (!isUsablePrice(config.price)) return null;
  const round = rounds[roundIndex];
  const inputEstimate =
    typeof response.promptTokens === "number" || round === undefined
      ? 0
      : estimateInputTokens(
          buildConversation(
            config,
            settings,
            buildHistory(rounds.slice(0, roundIndex)),
            round.userMessage,
          ),
        );
  return answerCost(response, config.price, inputEstimate);
}
