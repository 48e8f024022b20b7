import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { historyConfigText, historySessionsText } from "../fixtures/longHistory.mjs";

// Store files written straight into the app's data folder before it starts, as an earlier run of
// the app would have left them: a long Chinese history and the models that answered it.

export {
  historyAnswer,
  historyQuestion,
  historySessionId,
  HISTORY_MODELS as FIXTURE_MODELS,
} from "../fixtures/longHistory.mjs";

export const SESSIONS_FILE = "velmora-sessions.json";
export const CONFIG_FILE = "velmora-config.json";
/** The host's history database; an earlier version's SESSIONS_FILE is imported into it once. */
export const HISTORY_FILE = "velmora-history.db";

/**
 * The sessions envelope: `sessions` sessions of `roundsPerSession` rounds, one answer per fixture
 * model each; the last session is the current one. Round `i` of the whole history (counted over
 * all sessions) asks historyQuestion(i).
 */
export function historyEnvelope(
  sessions: number,
  roundsPerSession: number,
  answerCharacters: number,
): string {
  return historySessionsText({ rounds: sessions * roundsPerSession, sessions, answerCharacters });
}

/** The config envelope with the fixture models, answering from `baseUrl` with `model`. */
export function configEnvelope(baseUrl: string, model: string): string {
  return historyConfigText(baseUrl, model);
}

/** Writes both store files into `dataFolder`/store, as the app keeps them. */
export function writeStores(dataFolder: string, sessions: string, config: string): void {
  const folder = join(dataFolder, "store");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(join(folder, SESSIONS_FILE), sessions, { mode: 0o600 });
  writeFileSync(join(folder, CONFIG_FILE), config, { mode: 0o600 });
}
