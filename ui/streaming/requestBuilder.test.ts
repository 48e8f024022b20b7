import { describe, expect, it } from "vitest";
import { buildProviderRequest, type ChatMessage, type RequestConfig } from "./requestBuilder";

const openai: RequestConfig = {
  provider: "openai",
  baseUrl: "https://api.example.test/v1",
  apiKey: "sk-1",
  model: "gpt-x",
  temperature: 0.7,
  maxTokens: 2048,
  extraBody: "",
};
const anthropic: RequestConfig = {
  ...openai,
  provider: "anthropic",
  baseUrl: "https://api.example.test",
  model: "claude-x",
};

const user: ChatMessage = { role: "user", content: "你好" };
const system: ChatMessage = { role: "system", content: "be brief" };
const history: ChatMessage[] = [
  { role: "user", content: "q1" },
  { role: "assistant", content: "a1" },
];

describe("buildProviderRequest", () => {
  it.each([
    {
      name: "OpenAI-compatible with a system message",
      config: openai,
      messages: [system, ...history, user],
      url: "https://api.example.test/v1/chat/completions",
      headers: { "Content-Type": "application/json", Authorization: "Bearer sk-1" },
      body: '{"model":"gpt-x","messages":[{"role":"system","content":"be brief"},{"role":"user","content":"q1"},{"role":"assistant","content":"a1"},{"role":"user","content":"你好"}],"stream":true,"temperature":0.7,"max_tokens":2048,"stream_options":{"include_usage":true}}',
    },
    {
      name: "Anthropic with a system message, moved into system",
      config: anthropic,
      messages: [system, ...history, user],
      url: "https://api.example.test/v1/messages",
      headers: {
        "Content-Type": "application/json",
        "x-api-key": "sk-1",
        "anthropic-version": "2023-06-01",
        "anthropic-dangerous-direct-browser-access": "true",
      },
      body: '{"model":"claude-x","max_tokens":2048,"system":"be brief","messages":[{"role":"user","content":"q1"},{"role":"assistant","content":"a1"},{"role":"user","content":"你好"}],"stream":true}',
    },
    {
      name: "Anthropic without a system prompt",
      config: anthropic,
      messages: [user],
      url: "https://api.example.test/v1/messages",
      body: '{"model":"claude-x","max_tokens":2048,"system":"","messages":[{"role":"user","content":"你好"}],"stream":true}',
    },
    {
      name: "custom provider, a base URL ending in a slash, an empty key",
      config: { ...openai, provider: "custom", baseUrl: "http://127.0.0.1:9/v1/", apiKey: "" },
      messages: [user],
      url: "http://127.0.0.1:9/v1//chat/completions",
      headers: { "Content-Type": "application/json", Authorization: "Bearer " },
    },
    {
      name: "a base URL without scheme, an unknown provider value",
      config: { ...openai, provider: "something", baseUrl: "localhost:1234" },
      messages: [user],
      url: "localhost:1234/chat/completions",
    },
    {
      name: "Anthropic with an empty key",
      config: { ...anthropic, apiKey: "" },
      messages: [user],
      headers: {
        "Content-Type": "application/json",
        "x-api-key": "",
        "anthropic-version": "2023-06-01",
        "anthropic-dangerous-direct-browser-access": "true",
      },
    },
  ])("$name", ({ config, messages, url, headers, body }) => {
    const request = buildProviderRequest(config, messages);
    if (url !== undefined) expect(request.url).toBe(url);
    if (headers !== undefined) {
      expect(Object.entries(request.headers)).toEqual(Object.entries(headers));
    }
    if (body !== undefined) expect(JSON.stringify(request.body)).toBe(body);
  });

  const baseBody = JSON.stringify(buildProviderRequest(openai, [user]).body);
  it.each([
    { extraBody: "", body: baseBody },
    { extraBody: "   \n ", body: baseBody },
    { extraBody: "{not json", body: baseBody },
    { extraBody: "42", body: baseBody },
    { extraBody: "null", body: baseBody },
    { extraBody: "true", body: baseBody },
    { extraBody: '"text"', body: baseBody },
    { extraBody: "[1,2]", body: baseBody },
    {
      extraBody: ' {"max_tokens": 10, "top_p": 0.9, "stream": false} ',
      body: '{"model":"gpt-x","messages":[{"role":"user","content":"你好"}],"stream":false,"temperature":0.7,"max_tokens":10,"top_p":0.9}',
    },
    {
      extraBody: '{"model":"other","response_format":{"type":"json_object"}}',
      body: '{"model":"other","messages":[{"role":"user","content":"你好"}],"stream":true,"temperature":0.7,"max_tokens":2048,"stream_options":{"include_usage":true},"response_format":{"type":"json_object"}}',
    },
    {
      extraBody: '{"__proto__":{"polluted":1}}',
      body: '{"model":"gpt-x","messages":[{"role":"user","content":"你好"}],"stream":true,"temperature":0.7,"max_tokens":2048,"stream_options":{"include_usage":true},"__proto__":{"polluted":1}}',
    },
  ])("extraBody $extraBody", ({ extraBody, body }) => {
    const request = buildProviderRequest({ ...openai, extraBody }, [user]);
    expect(JSON.stringify(request.body)).toBe(body);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it.each([
    { includeUsage: undefined, asks: true }, // records from before the switch
    { includeUsage: true, asks: true },
    { includeUsage: false, asks: false },
  ])("includeUsage $includeUsage: asks for the counts: $asks", ({ includeUsage, asks }) => {
    const body = buildProviderRequest({ ...openai, includeUsage }, [user]).body;
    expect("stream_options" in body).toBe(asks);
    // The Anthropic dialect reports usage on its own and never gets the member.
    expect(buildProviderRequest({ ...anthropic, includeUsage }, [user]).body).not.toHaveProperty(
      "stream_options",
    );
  });

  it("merges extraBody into the Anthropic body too, without adding a temperature", () => {
    const request = buildProviderRequest(
      { ...anthropic, extraBody: '{"max_tokens":5,"temperature":0.2}' },
      [user],
    );
    expect(JSON.stringify(request.body)).toBe(
      '{"model":"claude-x","max_tokens":5,"system":"","messages":[{"role":"user","content":"你好"}],"stream":true,"temperature":0.2}',
    );
    expect(buildProviderRequest(anthropic, [user]).body).not.toHaveProperty("temperature");
  });
});
