// Model configurations as a file to share: what leaves (never a key, an id, or anything in the
// extra body or the address that looks like a credential) and how a file comes back in (each
// entry checked on its own; what cannot be used is skipped with its reason).
import { DEFAULT_MODEL_CONFIG } from "../../stores/presets";
import type { ModelConfig, ModelPrice, ModelSet, NewModelConfig } from "../../stores/types";

export const TRANSFER_FORMAT = "velmora-models";
export const TRANSFER_VERSION = 1;
/** Larger files are refused unread: a model list is a few kilobytes. */
export const MAX_IMPORT_BYTES = 1 << 20;
export const MAX_IMPORT_MODELS = 500;

/** One model as the file carries it. */
export interface ExportedModel {
  name: string;
  icon: string;
  provider: string;
  baseUrl: string;
  model: string;
  color: string;
  enabled: boolean;
  temperature: number;
  maxTokens: number;
  systemPrompt: string;
  extraBody: string;
  useProxy: boolean;
  includeUsage: boolean;
  /** What the provider charges, when the model has prices. */
  price?: ModelPrice;
}

/** A set as the file carries it: its models by their place in the file's list. */
export interface ExportedSet {
  name: string;
  models: number[];
}

export interface ModelFile {
  format: typeof TRANSFER_FORMAT;
  version: typeof TRANSFER_VERSION;
  models: ExportedModel[];
  modelSets: ExportedSet[];
}

export interface ModelExport {
  text: string;
  /** What was left out beyond keys and ids, e.g. "「GPT」额外参数 api_key", for the user to see. */
  removed: string[];
}

// Words of a member name that mark a credential. Names are cut into words at case changes and
// at anything not a letter or digit, so "max_tokens" (word "tokens") stays and "access_token",
// "apiKey" or "x-api-key" go.
const CREDENTIAL_WORDS = new Set([
  "key",
  "apikey",
  "token",
  "secret",
  "password",
  "passwd",
  "pwd",
  "auth",
  "authorization",
  "credential",
  "credentials",
  "cookie",
  "session",
  "signature",
  "bearer",
  "private",
]);
const HEADER_WORDS = new Set(["header", "headers"]);
// Values that are credentials whatever their member is called.
const CREDENTIAL_VALUE = /^(sk-|sk_|bearer\s|basic\s|eyJ[\w-]{8,}\.)/i;

function wordsOf(name: string): string[] {
  return name
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((w) => w !== "");
}

/** Whether a member (of the extra body, or a query parameter) must not leave the machine. */
export function isCredentialName(name: string): boolean {
  const words = wordsOf(name);
  return (
    words.some((w) => CREDENTIAL_WORDS.has(w) || HEADER_WORDS.has(w)) ||
    CREDENTIAL_WORDS.has(words.join(""))
  );
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** A copy of `value` without credential-like members at any depth; their paths go to `removed`. */
function withoutCredentials(value: unknown, path: string, removed: string[]): unknown {
  if (Array.isArray(value)) {
    return value.flatMap((item, i) => {
      if (typeof item === "string" && CREDENTIAL_VALUE.test(item)) {
        removed.push(`${path}[${i}]`);
        return [];
      }
      return [withoutCredentials(item, `${path}[${i}]`, removed)];
    });
  }
  if (!isRecord(value)) return value;
  const kept: Record<string, unknown> = {};
  for (const [name, member] of Object.entries(value)) {
    const memberPath = path === "" ? name : `${path}.${name}`;
    if (isCredentialName(name) || (typeof member === "string" && CREDENTIAL_VALUE.test(member))) {
      removed.push(memberPath);
      continue;
    }
    kept[name] = withoutCredentials(member, memberPath, removed);
  }
  return kept;
}

/** The extra body as it may be shared, and what was cut from it. */
function sharedExtraBody(text: string): { text: string; removed: string[] } {
  if (text.trim() === "") return { text: "", removed: [] };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    // Text that is no JSON object cannot be checked member by member: it stays home.
    return { text: "", removed: ["额外参数（不是 JSON 对象，整段未导出）"] };
  }
  if (!isRecord(parsed)) return { text: "", removed: ["额外参数（不是 JSON 对象，整段未导出）"] };
  const paths: string[] = [];
  const kept = withoutCredentials(parsed, "", paths);
  return {
    text: paths.length === 0 ? text : JSON.stringify(kept, null, 2),
    removed: paths.map((p) => `额外参数 ${p}`),
  };
}

/** The base URL without user name, password or credential-like query parameters. */
function sharedBaseUrl(baseUrl: string): { url: string; removed: string[] } {
  let url: URL;
  try {
    url = new URL(baseUrl);
  } catch {
    return { url: baseUrl, removed: [] };
  }
  const removed: string[] = [];
  if (url.username !== "" || url.password !== "") {
    url.username = "";
    url.password = "";
    removed.push("地址中的用户名和密码");
  }
  for (const name of new Set(url.searchParams.keys())) {
    if (isCredentialName(name)) {
      url.searchParams.delete(name);
      removed.push(`地址参数 ${name}`);
    }
  }
  if (removed.length === 0) return { url: baseUrl, removed };
  // The text as typed, minus what was cut: URL adds a trailing "/" only to a bare origin.
  const text = url.toString();
  return {
    url: baseUrl.endsWith("/") || url.pathname !== "/" ? text : text.replace(/\/$/, ""),
    removed,
  };
}

function exportedModel(config: ModelConfig, removed: string[]): ExportedModel {
  const extra = sharedExtraBody(config.extraBody);
  const address = sharedBaseUrl(config.baseUrl);
  for (const what of [...address.removed, ...extra.removed])
    removed.push(`「${config.name}」${what}`);
  return {
    name: config.name,
    icon: config.icon,
    provider: config.provider,
    baseUrl: address.url,
    model: config.model,
    color: config.color,
    enabled: config.enabled,
    temperature: config.temperature,
    maxTokens: config.maxTokens,
    systemPrompt: config.systemPrompt,
    extraBody: extra.text,
    useProxy: config.useProxy,
    includeUsage: config.includeUsage !== false,
    ...(config.price !== undefined && { price: config.price }),
  };
}

/**
 * The file text of `configs` and of those `sets` that name at least one of them. Keys and ids
 * never go in; nor does anything the checks above take for a credential.
 */
export function exportModels(
  configs: readonly ModelConfig[],
  sets: readonly ModelSet[] = [],
): ModelExport {
  const removed: string[] = [];
  const indexOf = new Map(configs.map((c, i) => [c.id, i]));
  const file: ModelFile = {
    format: TRANSFER_FORMAT,
    version: TRANSFER_VERSION,
    models: configs.map((c) => exportedModel(c, removed)),
    modelSets: sets.flatMap((set) => {
      const models = set.modelIds.flatMap((id) => {
        const index = indexOf.get(id);
        return index === undefined ? [] : [index];
      });
      return models.length === 0 ? [] : [{ name: set.name, models }];
    }),
  };
  return { text: `${JSON.stringify(file, null, 2)}\n`, removed };
}

/** A file name for an export: `velmora-models-YYYY-MM-DD.json`, in local time. */
export function exportFileName(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `velmora-models-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.json`;
}

/** What an import would add. */
export interface ImportPlan {
  models: NewModelConfig[];
  /** Sets to add, their models by index into `models`, already renamed where taken. */
  sets: Array<{ name: string; models: number[]; renamedFrom?: string }>;
  /** Entries left out, each with why: "第 2 个模型「X」：缺少 Model ID". */
  skipped: string[];
}

export type ImportResult = { ok: true; plan: ImportPlan } | { ok: false; error: string };

type Check<T> = { value: T } | { reason: string };

function field<T>(
  entry: Record<string, unknown>,
  name: string,
  fallback: T | undefined,
  accept: (value: unknown) => value is T,
  what: string,
): Check<T> {
  if (!(name in entry) || entry[name] === undefined) {
    return fallback === undefined ? { reason: `缺少${what}` } : { value: fallback };
  }
  const value = entry[name];
  return accept(value) ? { value } : { reason: `${what}无效` };
}

const isText = (v: unknown): v is string => typeof v === "string";
const isFilled = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const isFlag = (v: unknown): v is boolean => typeof v === "boolean";
const isTemperature = (v: unknown): v is number =>
  typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= 2;
const isMaxTokens = (v: unknown): v is number =>
  typeof v === "number" && Number.isInteger(v) && v >= 1 && v <= 10_000_000;
const isColor = (v: unknown): v is string => typeof v === "string" && /^#[0-9a-f]{6}$/i.test(v);
const isHttpUrl = (v: unknown): v is string => {
  if (typeof v !== "string") return false;
  try {
    const { protocol } = new URL(v);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
};
const isPrice = (v: unknown): v is ModelPrice =>
  isRecord(v) &&
  [v.inputPerMillion, v.outputPerMillion].every(
    (n) => typeof n === "number" && Number.isFinite(n) && n >= 0,
  ) &&
  typeof v.currency === "string" &&
  v.currency.trim() !== "" &&
  v.currency.length <= 8;
const isExtraBody = (v: unknown): v is string => {
  if (typeof v !== "string") return false;
  if (v.trim() === "") return true;
  try {
    return isRecord(JSON.parse(v));
  } catch {
    return false;
  }
};

/** One entry of the file as a new model, or why it cannot be one. */
function importedModel(entry: unknown): Check<NewModelConfig> {
  if (!isRecord(entry)) return { reason: "不是一个模型条目" };
  const d = DEFAULT_MODEL_CONFIG;
  const checks = {
    name: field(entry, "name", undefined, isFilled, "名称"),
    icon: field(entry, "icon", d.icon, isFilled, "图标"),
    provider: field(entry, "provider", undefined, isFilled, "服务商类型"),
    baseUrl: field(entry, "baseUrl", undefined, isHttpUrl, " Base URL（http 或 https 地址）"),
    model: field(entry, "model", undefined, isFilled, " Model ID"),
    color: field(entry, "color", d.color, isColor, "颜色"),
    enabled: field(entry, "enabled", d.enabled, isFlag, "启用状态"),
    temperature: field(entry, "temperature", d.temperature, isTemperature, " Temperature（0–2）"),
    maxTokens: field(entry, "maxTokens", d.maxTokens, isMaxTokens, " Max Tokens"),
    systemPrompt: field(entry, "systemPrompt", d.systemPrompt, isText, " System Prompt"),
    extraBody: field(entry, "extraBody", d.extraBody, isExtraBody, "额外参数（须为 JSON 对象）"),
    useProxy: field(entry, "useProxy", d.useProxy, isFlag, "代理开关"),
    includeUsage: field(entry, "includeUsage", true, isFlag, " token 统计开关"),
  };
  const price = "price" in entry ? field(entry, "price", undefined, isPrice, "价格") : undefined;
  const reasons = [...Object.values(checks), ...(price ? [price] : [])].flatMap((c) =>
    "reason" in c ? [c.reason.trim()] : [],
  );
  if (reasons.length > 0) return { reason: reasons.join("，") };
  const value = <T>(c: Check<T>) => (c as { value: T }).value;
  return {
    value: {
      name: value(checks.name),
      icon: value(checks.icon),
      provider: value(checks.provider),
      baseUrl: value(checks.baseUrl),
      // A key is never taken from a file, even one that carries it.
      apiKey: "",
      model: value(checks.model),
      color: value(checks.color),
      enabled: value(checks.enabled),
      temperature: value(checks.temperature),
      maxTokens: value(checks.maxTokens),
      systemPrompt: value(checks.systemPrompt),
      extraBody: value(checks.extraBody),
      useProxy: value(checks.useProxy),
      includeUsage: value(checks.includeUsage),
      ...(price !== undefined && { price: value(price) }),
    },
  };
}

/** `name`, or the first of "name (导入)", "name (导入 2)", … that is not in `taken`. */
function freeName(name: string, taken: ReadonlySet<string>): string {
  if (!taken.has(name)) return name;
  for (let n = 1; ; n++) {
    const candidate = n === 1 ? `${name} (导入)` : `${name} (导入 ${n})`;
    if (!taken.has(candidate)) return candidate;
  }
}

const entryLabel = (entry: unknown): string =>
  isRecord(entry) && isFilled(entry.name) ? `「${entry.name.trim()}」` : "";

/**
 * Reads an export file: the models it can add (with new ids once added, never a key) and its
 * sets (renamed where `takenSetNames` has the name), or why the file as a whole cannot be read.
 */
export function readModelFile(text: string, takenSetNames: readonly string[]): ImportResult {
  if (new TextEncoder().encode(text).length > MAX_IMPORT_BYTES) {
    return { ok: false, error: "文件过大（超过 1 MB），不是模型配置文件" };
  }
  let file: unknown;
  try {
    file = JSON.parse(text.replace(/^\uFEFF/, ""));
  } catch {
    return { ok: false, error: "文件不是有效的 JSON" };
  }
  if (!isRecord(file) || file.format !== TRANSFER_FORMAT) {
    return { ok: false, error: "这不是 Velmora 导出的模型配置文件" };
  }
  if (typeof file.version !== "number" || file.version > TRANSFER_VERSION) {
    return { ok: false, error: `文件版本（${String(file.version)}）比本程序新，无法导入` };
  }
  if (!Array.isArray(file.models)) return { ok: false, error: "文件中没有模型列表" };
  if (file.models.length > MAX_IMPORT_MODELS) {
    return { ok: false, error: `文件中的模型超过 ${MAX_IMPORT_MODELS} 个，未导入` };
  }

  const models: NewModelConfig[] = [];
  const skipped: string[] = [];
  // The file's place of each entry → its place among the models added.
  const added = new Map<number, number>();
  file.models.forEach((entry, i) => {
    const checked = importedModel(entry);
    if ("reason" in checked) {
      skipped.push(`第 ${i + 1} 个模型${entryLabel(entry)}：${checked.reason}`);
      return;
    }
    added.set(i, models.length);
    models.push(checked.value);
  });

  const sets: ImportPlan["sets"] = [];
  const taken = new Set(takenSetNames);
  const fileSets: unknown[] = Array.isArray(file.modelSets) ? file.modelSets : [];
  fileSets.forEach((entry, i) => {
    const label = `第 ${i + 1} 个模型组${entryLabel(entry)}`;
    if (!isRecord(entry) || !isFilled(entry.name) || !Array.isArray(entry.models)) {
      skipped.push(`${label}：不是一个模型组条目`);
      return;
    }
    const members = [
      ...new Set(
        entry.models.flatMap((m) => (typeof m === "number" && added.has(m) ? [added.get(m)!] : [])),
      ),
    ];
    if (members.length === 0) {
      skipped.push(`${label}：它的模型都未能导入`);
      return;
    }
    const name = freeName(entry.name.trim(), taken);
    taken.add(name);
    sets.push({
      name,
      models: members,
      ...(name !== entry.name.trim() ? { renamedFrom: entry.name.trim() } : {}),
    });
  });
  if (models.length === 0 && skipped.length === 0) {
    return { ok: false, error: "文件中没有模型" };
  }
  return { ok: true, plan: { models, sets, skipped } };
}
