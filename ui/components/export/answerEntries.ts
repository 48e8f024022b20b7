import { blindIndexes, blindName, isHiddenRound } from "../../stores/blindRounds";
import type { AppSettings, ModelConfig, ModelResponse, Round } from "../../stores/types";
import type { Cost } from "../../streaming/answerCost";
import { roundAnswerCost } from "../../streaming/roundCost";
import { baseUrlHost } from "../../streaming/runFlow";
import { HIDDEN_ERROR_TEXT } from "../round/cardIdentity";

// The answers of exported rounds, each with the identity its card shows: a blind round that is
// not revealed yet gives letters ("模型 A") and nothing of the model (no name, id, host, config id,
// error text or cost: a price names a model too), exactly as its cards do.

/** What the export says of the model behind an answer. Empty texts where it says nothing. */
export interface ExportIdentity {
  name: string;
  modelId: string;
  host: string;
  /** The blind letter ("A"), for answers of blind rounds. */
  letter: string;
  /** The model's config id, only where the names may be shown. */
  configId: string;
}

export interface AnswerEntry {
  response: ModelResponse;
  identity: ExportIdentity;
  isHidden: boolean;
  /** The speed figures are hidden as well (blind rounds with 隐藏速度 on, until revealed). */
  hidesFigures: boolean;
  error: string | undefined;
  cost: Cost | null;
}

export interface ExportedRound {
  /** 1-based position in its session. */
  number: number;
  round: Round;
  isBlind: boolean;
  isHidden: boolean;
  answers: AnswerEntry[];
}

export interface ExportContext {
  configs: ReadonlyMap<string, ModelConfig>;
  settings: AppSettings;
}

/** A model that was deleted after its round. */
export const DELETED_MODEL_NAME = "已删除的模型";

function identityOf(
  config: ModelConfig | undefined,
  letterIndex: number | undefined,
  isHidden: boolean,
): ExportIdentity {
  const letter = letterIndex === undefined ? "" : blindName(letterIndex).replace("模型 ", "");
  if (isHidden && letterIndex !== undefined) {
    return { name: blindName(letterIndex), modelId: "", host: "", letter, configId: "" };
  }
  return {
    name: config?.name ?? DELETED_MODEL_NAME,
    modelId: config?.model ?? "",
    host: config === undefined ? "" : baseUrlHost(config.baseUrl),
    letter,
    configId: config?.id ?? "",
  };
}

/** The round at `index` of `rounds` (its earlier rounds are the context of its costs). */
export function exportedRound(
  rounds: readonly Round[],
  index: number,
  context: ExportContext,
): ExportedRound {
  const round = rounds[index];
  const letters = blindIndexes(
    round.blindOrder,
    round.responses.map((r) => r.llmId),
  );
  const isHidden = letters !== null && isHiddenRound(round);
  const hidesFigures = isHidden && context.settings.blindHidesSpeed === true;
  const responses =
    letters === null
      ? round.responses
      : round.responses
          .slice()
          .sort((a, b) => (letters.get(a.llmId) ?? 0) - (letters.get(b.llmId) ?? 0));
  const answers = responses.map((response): AnswerEntry => {
    const config = context.configs.get(response.llmId);
    return {
      response,
      identity: identityOf(config, letters?.get(response.llmId), isHidden),
      isHidden,
      hidesFigures,
      error: isHidden && response.error !== undefined ? HIDDEN_ERROR_TEXT : response.error,
      cost:
        isHidden || config === undefined
          ? null
          : roundAnswerCost(rounds, index, response, config, context.settings),
    };
  });
  return { number: index + 1, round, isBlind: letters !== null, isHidden, answers };
}

/** The name a vote gives its winner, as the export may say it. */
export function voteText(exported: ExportedRound): string {
  const vote = exported.round.vote;
  if (vote === undefined) return "";
  if (vote.kind === "tie") return "都不错";
  if (vote.kind === "bothBad") return "都不行";
  return exported.answers.find((a) => a.response.llmId === vote.llmId)?.identity.name ?? "";
}
