import { describe, expect, it } from "vitest";
import { DEFAULT_MODEL_CONFIG } from "../../stores/presets";
import type { ModelConfig } from "../../stores/types";
import { rejectsUsageRequest } from "./usageRejection";

const openai: ModelConfig = { ...DEFAULT_MODEL_CONFIG, id: "m", provider: "openai" };
const REFUSED =
  'HTTP 400: {"error":{"message":"Unrecognized request argument supplied: stream_options","type":"invalid_request_error"}}';

describe("a server that refuses the usage member", () => {
  it.each<[string, string | undefined, Partial<ModelConfig>, boolean]>([
    ["400 naming stream_options, switch on", REFUSED, {}, true],
    ["422 naming it", 'HTTP 422: {"detail":"extra field stream_options not permitted"}', {}, true],
    ["named in another case", "HTTP 400: unknown field STREAM_OPTIONS", {}, true],
    ["switch already off", REFUSED, { includeUsage: false }, false],
    ["Anthropic: the member is never sent", REFUSED, { provider: "anthropic" }, false],
    [
      "the user's own member in the extra body",
      REFUSED,
      { extraBody: '{"stream_options":{"include_usage":true}}' },
      false,
    ],
    ["an extra body that turns streaming off", REFUSED, { extraBody: '{"stream":false}' }, false],
    ["a 400 about something else", 'HTTP 400: {"error":{"message":"bad model"}}', {}, false],
    ["a 500 naming it", "HTTP 500: stream_options broke us", {}, false],
    ["a failure without a status", "请求失败: stream_options", {}, false],
    ["no error", undefined, {}, false],
  ])("%s", (_label, error, change, expected) => {
    expect(rejectsUsageRequest(error, { ...openai, ...change })).toBe(expected);
  });
});
