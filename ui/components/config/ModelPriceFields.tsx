import { useState } from "react";
import type { ModelPrice } from "../../stores/types";
import { FIELD_LABEL, TEXT_FIELD, TEXT_FIELD_INVALID } from "./fieldStyles";

interface ModelPriceFieldsProps {
  price: ModelPrice | undefined;
  /** Undefined when both prices are left empty: the model then shows no cost. */
  onChange(price: ModelPrice | undefined): void;
}

const DEFAULT_CURRENCY = "USD";

function priceText(value: number | undefined): string {
  return typeof value === "number" && Number.isFinite(value) ? String(value) : "";
}

/** A price as typed: empty, or a number not below zero. */
function parsePrice(text: string): number | null | undefined {
  if (text.trim() === "") return undefined;
  const value = Number(text);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

/**
 * What the provider charges per million input and output tokens, and in which currency. Both
 * prices are needed for a cost; the fields keep what was typed, and only a valid pair is kept.
 */
export function ModelPriceFields({ price, onChange }: ModelPriceFieldsProps) {
  const [input, setInput] = useState(priceText(price?.inputPerMillion));
  const [output, setOutput] = useState(priceText(price?.outputPerMillion));
  const [currency, setCurrency] = useState(price?.currency ?? DEFAULT_CURRENCY);
  const inputValue = parsePrice(input);
  const outputValue = parsePrice(output);

  function update(nextInput: string, nextOutput: string, nextCurrency: string) {
    const a = parsePrice(nextInput);
    const b = parsePrice(nextOutput);
    if (a === undefined && b === undefined) onChange(undefined);
    else if (typeof a === "number" && typeof b === "number") {
      onChange({ inputPerMillion: a, outputPerMillion: b, currency: nextCurrency.trim() });
    }
  }

  const fields: Array<{
    label: string;
    value: string;
    isInvalid: boolean;
    set(text: string): void;
  }> = [
    {
      label: "输入价格",
      value: input,
      isInvalid: inputValue === null || (inputValue === undefined && outputValue !== undefined),
      set: (text) => (setInput(text), update(text, output, currency)),
    },
    {
      label: "输出价格",
      value: output,
      isInvalid: outputValue === null || (outputValue === undefined && inputValue !== undefined),
      set: (text) => (setOutput(text), update(input, text, currency)),
    },
  ];

  return (
    <fieldset data-testid="model-price">
      <legend className={FIELD_LABEL}>价格（可选，每百万 tokens；用于计算费用）</legend>
      <div className="grid grid-cols-[1fr_1fr_6rem] gap-3">
        {fields.map((field) => (
          <input
            key={field.label}
            type="text"
            inputMode="decimal"
            aria-label={field.label}
            placeholder={field.label}
            value={field.value}
            onChange={(e) => field.set(e.target.value)}
            className={`${field.isInvalid ? TEXT_FIELD_INVALID : TEXT_FIELD} font-mono`}
          />
        ))}
        <input
          type="text"
          aria-label="货币"
          placeholder="货币"
          value={currency}
          maxLength={8}
          onChange={(e) => {
            setCurrency(e.target.value);
            update(input, output, e.target.value);
          }}
          className={TEXT_FIELD}
        />
      </div>
    </fieldset>
  );
}
