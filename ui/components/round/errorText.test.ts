import { describe, expect, it } from "vitest";
import { describeError } from "./errorText";

// What a failed card shows first: the provider's message and the status, from whichever error
// shape it sent, also when the body came cut short.

const openAi = JSON.stringify({
  error: { message: "Rate limit reached for requests.", type: "requests", code: "rate_limit" },
});
const anthropic = JSON.stringify({
  type: "error",
  error: { type: "overloaded_error", message: "Overloaded" },
});

describe("describeError", () => {
  it.each([
    {
      name: "OpenAI shape",
      text: `HTTP 429: ${openAi}`,
      status: 429,
      message: "Rate limit reached for requests.",
      details: true,
    },
    {
      name: "Anthropic shape",
      text: `HTTP 529: ${anthropic}`,
      status: 529,
      message: "overloaded_error: Overloaded",
      details: true,
    },
    {
      name: "plain error member",
      text: `HTTP 500: {"error":"upstream down"}`,
      status: 500,
      message: "upstream down",
      details: true,
    },
    {
      name: "detail member",
      text: `HTTP 422: {"detail":"bad field"}`,
      status: 422,
      message: "bad field",
      details: true,
    },
    {
      name: "escaped text",
      text: `HTTP 400: {"error":{"message":"say \\"hi\\" \\u4f60\\u597d"}}`,
      status: 400,
      message: 'say "hi" 你好',
      details: true,
    },
    {
      name: "body cut inside the message",
      text: `HTTP 429: {"error":{"message":"Rate limit reached for req`,
      status: 429,
      message: "Rate limit reached for req…",
      details: true,
    },
    {
      name: "body cut after the message",
      text: `HTTP 429: {"error":{"message":"Slow down","type":"requ`,
      status: 429,
      message: "Slow down",
      details: true,
    },
    {
      name: "cut inside an escape",
      text: `HTTP 400: {"error":{"message":"a \\u4f`,
      status: 400,
      message: "a…",
      details: true,
    },
    {
      name: "a body that is not JSON",
      text: "HTTP 502: Bad Gateway",
      status: 502,
      message: "Bad Gateway",
      details: false,
    },
    { name: "an empty body", text: "HTTP 503: ", status: 503, message: "", details: false },
    {
      name: "no HTTP status",
      text: "请求失败: Couldn't connect to server",
      status: null,
      message: "请求失败: Couldn't connect to server",
      details: false,
    },
  ])("$name", ({ text, status, message, details }) => {
    expect(describeError(text)).toEqual({ status, message, raw: text, hasDetails: details });
  });
});
