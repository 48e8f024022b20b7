import { blindName, letterAt } from "../../stores/blindRounds";
import type { ModelConfig } from "../../stores/types";

/** How a card of a blind round is drawn. */
export interface BlindCard {
  /** The answer's letter index ("模型 A" is 0). */
  index: number;
  /** The names are still hidden. */
  isHidden: boolean;
  /** Speed figures are hidden as well while the names are. */
  hidesSpeed: boolean;
}

/** What a card's header shows of the model that wrote it. */
export interface CardIdentity {
  name: string;
  /** The model id line; empty while hidden. */
  model: string;
  icon: string;
  color: string;
}

/** One grey for every hidden answer: a colour per model would tell them apart across rounds. */
export const HIDDEN_COLOR = "#8a8f98";

/**
 * The one place a card learns whose answer it shows. Everything in the card that names, marks or
 * colours the model reads it from here, so a hidden answer gives away nothing of its model.
 */
export function cardIdentity(config: ModelConfig, blind: BlindCard | undefined): CardIdentity {
  if (blind?.isHidden === true) {
    return {
      name: blindName(blind.index),
      model: "",
      icon: letterAt(blind.index),
      color: HIDDEN_COLOR,
    };
  }
  return { name: config.name, model: config.model, icon: config.icon, color: config.color };
}

/** Shown instead of an error text while names are hidden: such texts name models and addresses. */
export const HIDDEN_ERROR_TEXT = "请求失败（揭晓后显示详细原因）";
