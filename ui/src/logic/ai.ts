import type { AiSettings } from "../types";
import { trimText } from "./text";

// Only a fallback until get_ai_settings answers; the native side forces the real endpoint.
const PROVIDER_ENDPOINT = "https://dashscope.aliyuncs.com/compatible-mode/v1";

export const DEFAULT_AI_SETTINGS: AiSettings = {
  asrBaseUrl: PROVIDER_ENDPOINT,
  asrModel: "qwen3-asr-flash",
  polishBaseUrl: PROVIDER_ENDPOINT,
  polishModel: "qwen-plus",
  reuseAsrKeyForPolish: true,
  rulePreset: "ai_coding_request",
  customRule: "",
};

export const DEFAULT_RULE_TEXT =
  "忠实整理，不回答问题，不编造信息；保留目标、背景、约束、路径、文件名、模型名、API 名、快捷键、错误信息和验收标准；去掉口头填充词、重复表达和自我修正前的废稿；输出简体中文正文，不要解释、前缀或代码围栏。";

export function normalize_ai_settings(record: unknown): AiSettings {
  const source = record && typeof record === "object" ? (record as Partial<AiSettings>) : {};
  const merged: AiSettings = { ...DEFAULT_AI_SETTINGS };
  for (const key of Object.keys(DEFAULT_AI_SETTINGS) as (keyof AiSettings)[]) {
    if (key in source && source[key] !== undefined) (merged as unknown as Record<string, unknown>)[key] = source[key];
  }
  merged.polishModel = merged.polishModel === "qwen-flash" ? "qwen-flash" : "qwen-plus";
  merged.reuseAsrKeyForPolish = true;
  return merged;
}

/** The rule text shown in the dialog for a stored custom rule. */
export function rule_text_from(customRule: unknown): string {
  return typeof customRule === "string" && trimText(customRule) !== "" ? customRule : DEFAULT_RULE_TEXT;
}

/** The custom rule to store: empty for a blank text or the default text. */
export function rule_to_store(ruleText: string): string {
  const trimmed = trimText(ruleText);
  return trimmed === "" || trimmed === trimText(DEFAULT_RULE_TEXT) ? "" : ruleText;
}
