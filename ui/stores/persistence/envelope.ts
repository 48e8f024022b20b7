// The persisted text of both stores: compact JSON {"state":{...},"version":0}.

import { recordsWithoutText, stringifyRecords } from "./cachedJson";

export const ENVELOPE_VERSION = 0;

export interface Envelope<S> {
  state: S;
  version: number;
}

export function serializeEnvelope<S>(state: S): string {
  return stringifyRecords({ state, version: ENVELOPE_VERSION }) ?? "";
}

/** The records of `state` whose text the next serializeEnvelope would build and keep. */
export function envelopeRecordsWithoutText<S>(state: S): Generator<object> {
  return recordsWithoutText({ state, version: ENVELOPE_VERSION });
}

/**
 * Parses stored text. Text that is not JSON, or JSON that is not an object, gives null, so the
 * store keeps its initial state. Version checks and merging are the persist middleware's job.
 */
export function parseEnvelope(text: string): Partial<Envelope<unknown>> | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  return parsed as Partial<Envelope<unknown>>;
}

/** Whether a parsed envelope's state may be used: a version other than 0 may not. */
export function hasCurrentVersion(envelope: Partial<Envelope<unknown>>): boolean {
  return typeof envelope.version !== "number" || envelope.version === ENVELOPE_VERSION;
}
