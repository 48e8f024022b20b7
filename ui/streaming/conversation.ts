import type { AppSettings, ModelConfig, Round } from "../stores/types";
import type { ChatMessage } from "./requestBuilder";

/**
 * The history every model sees: for each earlier round that has a completed answer, its question
 * and its first completed answer (in response order, whichever model gave it). Rounds without a
 * completed answer contribute nothing.
 */
export function buildHistory(earlierRounds: readonly Round[]): ChatMessage[] {
  const history: ChatMessage[] = [];
  for (const round of earlierRounds) {
    const answer = round.responses.find((r) => r.status === "done");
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
