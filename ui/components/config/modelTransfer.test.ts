import { describe, expect, it } from "vitest";
import { DEFAULT_MODEL_CONFIG } from "../../stores/presets";
import type { ModelConfig, ModelSet } from "../../stores/types";
import {
  exportFileName,
  exportModels,
  isCredentialName,
  MAX_IMPORT_MODELS,
  readModelFile,
} from "./modelTransfer";

const config = (id: string, fields: Partial<ModelConfig> = {}): ModelConfig => ({
  ...DEFAULT_MODEL_CONFIG,
  id,
  name: `模型 ${id}`,
  baseUrl: "https://api.example.com/v1",
  model: `model-${id}`,
  ...fields,
});

const SECRETS = ["sk-live-SECRET1", "enc:v1:SEALED2", "SECRET3", "SECRET4", "SECRET5", "SECRET6"];

const LEAKY = config("cfg-7f3a9", {
  name: "Leaky",
  model: "gpt-4o",
  apiKey: SECRETS[0],
  keptApiKey: SECRETS[1],
  baseUrl: `https://user:${SECRETS[2]}@api.example.com/v1?api_key=${SECRETS[3]}&region=eu`,
  extraBody: JSON.stringify({
    max_tokens: 100,
    thinking: { type: "enabled", budget_tokens: 2048 },
    reasoning_effort: "high",
    api_key: "x",
    extra_headers: { Authorization: "y" },
    metadata: { accessToken: SECRETS[4], user: "u1", note: `Bearer ${SECRETS[5]}` },
  }),
});

describe("export", () => {
  it("never carries a key, an id or a credential-like member, and says what it cut", () => {
    const { text, removed } = exportModels(
      [LEAKY],
      [{ id: "set-51c2", name: "组", modelIds: ["cfg-7f3a9"] }],
    );
    for (const secret of SECRETS) expect(text).not.toContain(secret);
    expect(text).not.toMatch(/"(id|apiKey|keptApiKey)"/);
    expect(text).not.toContain("cfg-7f3a9"); // the config id
    expect(text).not.toContain("set-51c2"); // the set id
    const [model] = JSON.parse(text).models;
    expect(model.baseUrl).toBe("https://api.example.com/v1?region=eu");
    expect(JSON.parse(model.extraBody)).toEqual({
      max_tokens: 100,
      thinking: { type: "enabled", budget_tokens: 2048 },
      reasoning_effort: "high",
      metadata: { user: "u1" },
    });
    expect(removed).toEqual([
      "「Leaky」地址中的用户名和密码",
      "「Leaky」地址参数 api_key",
      "「Leaky」额外参数 api_key",
      "「Leaky」额外参数 extra_headers",
      "「Leaky」额外参数 metadata.accessToken",
      "「Leaky」额外参数 metadata.note",
    ]);
  });

  it("leaves an extra body that is no JSON object at home", () => {
    const { text, removed } = exportModels([config("a", { extraBody: "token=abc" })]);
    expect(JSON.parse(text).models[0].extraBody).toBe("");
    expect(text).not.toContain("token=abc");
    expect(removed).toEqual(["「模型 a」额外参数（不是 JSON 对象，整段未导出）"]);
  });

  it("keeps a clean extra body and address exactly as typed", () => {
    const extraBody = '{\n  "top_k": 40\n}';
    const { text, removed } = exportModels([
      config("a", { extraBody, baseUrl: "http://127.0.0.1:8080" }),
    ]);
    const [model] = JSON.parse(text).models;
    expect([model.extraBody, model.baseUrl]).toEqual([extraBody, "http://127.0.0.1:8080"]);
    expect(removed).toEqual([]);
  });

  it.each([
    ["http://127.0.0.1:8080", "http://127.0.0.1:8080", []],
    ["https://a:b@api.example.com", "https://api.example.com", ["地址中的用户名和密码"]],
    [
      "https://g.example.com/v1beta?key=k1&key=k2&alt=sse",
      "https://g.example.com/v1beta?alt=sse",
      ["地址参数 key"],
    ],
    ["not a url", "not a url", []],
  ])("shares the address %s as %s", (baseUrl, shared, cut) => {
    const { text, removed } = exportModels([config("a", { baseUrl })]);
    expect(JSON.parse(text).models[0].baseUrl).toBe(shared);
    expect(removed).toEqual(cut.map((what) => `「模型 a」${what}`));
  });

  it.each([
    ["api_key", true],
    ["apiKey", true],
    ["x-api-key", true],
    ["access_token", true],
    ["Authorization", true],
    ["headers", true],
    ["default_headers", true],
    ["client_secret", true],
    ["password", true],
    ["session_id", true],
    ["key", true],
    ["max_tokens", false],
    ["budget_tokens", false],
    ["top_k", false],
    ["reasoning_effort", false],
    ["monkey", false],
    ["keyword", false],
  ])("member %s is a credential: %s", (name, expected) => {
    expect(isCredentialName(name)).toBe(expected);
  });

  it("names the file after the day", () => {
    expect(exportFileName(new Date(2026, 0, 5))).toBe("velmora-models-2026-01-05.json");
  });
});

describe("import", () => {
  it("round-trips models and sets: same settings, no key, a taken set name renamed", () => {
    const configs = [
      config("a", { apiKey: "sk-a", icon: "⚡", color: "#00d4aa", temperature: 0.2 }),
      config("b", { provider: "anthropic", enabled: false, includeUsage: false, useProxy: true }),
      config("c", { systemPrompt: "简洁", maxTokens: 512, extraBody: '{"top_k":40}' }),
      config("d", { price: { inputPerMillion: 0.5, outputPerMillion: 1.5, currency: "USD" } }),
    ];
    const sets: ModelSet[] = [
      { id: "s1", name: "快速", modelIds: ["a", "c", "gone"] },
      { id: "s2", name: "本地", modelIds: ["b"] },
    ];
    const result = readModelFile(exportModels(configs, sets).text, ["快速", "快速 (导入)"]);
    if (!result.ok) throw new Error(result.error);
    expect(result.plan.models).toEqual(
      configs.map(({ id: _id, ...c }) => ({ ...c, apiKey: "", includeUsage: c.includeUsage })),
    );
    expect(result.plan.sets).toEqual([
      { name: "快速 (导入 2)", models: [0, 2], renamedFrom: "快速" },
      { name: "本地", models: [1] },
    ]);
    expect(result.plan.skipped).toEqual([]);
  });

  it.each([
    ["not JSON", "{models", "文件不是有效的 JSON"],
    ["another file", '{"sessions":[]}', "这不是 Velmora 导出的模型配置文件"],
    ["a JSON list", "[]", "这不是 Velmora 导出的模型配置文件"],
    [
      "a newer version",
      '{"format":"velmora-models","version":2,"models":[]}',
      "文件版本（2）比本程序新，无法导入",
    ],
    ["no model list", '{"format":"velmora-models","version":1}', "文件中没有模型列表"],
    ["an empty list", '{"format":"velmora-models","version":1,"models":[]}', "文件中没有模型"],
    [
      "too many models",
      JSON.stringify({
        format: "velmora-models",
        version: 1,
        models: Array.from({ length: MAX_IMPORT_MODELS + 1 }, () => ({})),
      }),
      `文件中的模型超过 ${MAX_IMPORT_MODELS} 个，未导入`,
    ],
    ["over 1 MB", " ".repeat((1 << 20) + 1), "文件过大（超过 1 MB），不是模型配置文件"],
  ])("refuses %s, saying why", (_label, text, error) => {
    expect(readModelFile(text, [])).toEqual({ ok: false, error });
  });

  it("skips each unusable entry with its reason and adds the rest", () => {
    const good = JSON.parse(exportModels([config("a")]).text).models[0];
    const file = {
      format: "velmora-models",
      version: 1,
      models: [
        good,
        "模型",
        { ...good, name: "无 ID", model: "" },
        { ...good, name: "坏地址", baseUrl: "file:///etc/passwd" },
        { ...good, name: "多处", temperature: 9, extraBody: "[1]", color: "red" },
        { name: "只有名字" },
        { ...good, name: "带密钥", apiKey: "sk-from-file", id: "old-id" },
        { ...good, name: "坏价格", price: { inputPerMillion: -1, outputPerMillion: 1 } },
      ],
      modelSets: [
        { name: "空组", models: [2, 3, 99] },
        { name: "好组", models: [0, 0, 6] },
        { models: [0] },
      ],
    };
    const result = readModelFile(JSON.stringify(file), []);
    if (!result.ok) throw new Error(result.error);
    expect(result.plan.models.map((m) => [m.name, m.apiKey])).toEqual([
      ["模型 a", ""],
      ["带密钥", ""],
    ]);
    expect(result.plan.models[1]).not.toHaveProperty("id");
    expect(result.plan.skipped).toEqual([
      "第 2 个模型：不是一个模型条目",
      "第 3 个模型「无 ID」：Model ID无效",
      "第 4 个模型「坏地址」：Base URL（http 或 https 地址）无效",
      "第 5 个模型「多处」：颜色无效，Temperature（0–2）无效，额外参数（须为 JSON 对象）无效",
      "第 6 个模型「只有名字」：缺少服务商类型，缺少 Base URL（http 或 https 地址），缺少 Model ID",
      "第 8 个模型「坏价格」：价格无效",
      "第 1 个模型组「空组」：它的模型都未能导入",
      "第 3 个模型组：不是一个模型组条目",
    ]);
    expect(result.plan.sets).toEqual([{ name: "好组", models: [0, 1] }]);
  });

  it("reads a file saved with a byte order mark", () => {
    const result = readModelFile(`\uFEFF${exportModels([config("a")]).text}`, []);
    expect(result.ok && result.plan.models.length).toBe(1);
  });
});
