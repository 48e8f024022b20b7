import { seedState } from "../../bench/views/seedState.mjs";

// A long stored session of two models with one phrase in one round's first answer: the history
// a far search hit is opened in.

export const FAR_HIT_ROUNDS = 300;
export const FAR_HIT_ROUND = 12;
export const FAR_HIT_PHRASE = "拓扑绝缘体";
/** The question of round `index` (from 1) of the seeded session. */
export const farHitQuestion = (index: number) => `第 ${index} 个问题`;

/** The stored data of that session, its models answering at `simOrigin`. */
export function farHitHistory(simOrigin: string): Record<string, string> {
  const stored = seedState({ simOrigin, models: 2, rounds: FAR_HIT_ROUNDS, modelId: "sim-fast" });
  const sessions = JSON.parse(stored["velmora-sessions"]);
  const round = sessions.state.sessions[0].rounds[FAR_HIT_ROUND - 1];
  round.responses[0].content = `这一轮的回答谈到${FAR_HIT_PHRASE}的表面态。`;
  return { ...stored, "velmora-sessions": JSON.stringify(sessions) };
}
