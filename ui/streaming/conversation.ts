import type { AppSettings, ModelConfig, ModelResponse, Round } from "../stores/types";
import type { ChatMessage } from "./requestBuilder";

/** Whether a response can be picked to carry the conversation on: it is over and has text. */
export function isChoosable(response: ModelResponse): boolean {
  return (
    (response.status === "done" || response.status === "error") &&
    typeof response.content === "string" &&
    response.content !== ""
  );
}

/**
 * The answer a round contributes to later histories: the one the user chose, while it can be
 * chosen; else the first completed one in response order that was not stopped (a stopped answer
 * is cut off and enters only when picked).
 */
export function historyAnswer(round: Round): ModelResponse | undefined {
  if (typeof round.chosenLlmId === "string") {
    const chosen = round.responses.find((r) => r.llmId === round.chosenLlmId);
    if (chosen !== undefined && isChoosable(chosen)) return chosen;
  }
  return round.responses.find((r) => r.status === "done" && r.stopped !== true);
}

/**
 * The history every model sees: for each earlier round that has an answer to carry on (see
 * `historyAnswer`), its question and that answer. Rounds without one contribute nothing.
 */
export function buildHistory(earlierRounds: readonly Round[]): ChatMessage[] {
  const history: ChatMessage[] = [];
  for (const round of earlierRounds) {
    const answer = historyAnswer(round);
    if (answer === undefined) continue;
    history.push({ role: "user", content: round.userMessage });
    history.push({ role: "assistant", content: answer.content });
  }
  return history;
}

/** The model's own system prompt when not empty (blanks count), else the global one. */
export function systemPromptFor(config: ModelConfig, settings: AppSettings): string {
  const own = typeof config.systemPrompt === "string" ? config.systemPrompt : "";
  if (own !== "") return own;
  return typeof settings.globalSystemPrompt === "string" ? settings.globalSystemPrompt : "";
}

export function buildConversation(
  config: ModelConfig,
  settings: AppSettings,
  history: readonly ChatMessage[],
  message: string,
): ChatMessage[] {
  const system = systemPromptFor(config, settings);
  return [
    ...(system !== "" ? [{ role: "system" as const, content: system }] : []),
    ...history,
    { role: "user", content: message },
  ];
}
