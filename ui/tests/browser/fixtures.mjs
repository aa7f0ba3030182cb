// @ts-check
// Canned native replies for the browser tests, typed by the page's command table.

export const DEVICES = [
  { id: "1", name: "Built-in Microphone", isDefault: true },
  { id: "2", name: "USB Headset", isDefault: false },
];

export const AI_SETTINGS = {
  asrBaseUrl: "https://example.invalid/compatible-mode/v1",
  asrModel: "qwen3-asr-flash",
  polishBaseUrl: "https://example.invalid/compatible-mode/v1",
  polishModel: "qwen-plus",
  reuseAsrKeyForPolish: true,
  rulePreset: "ai_coding_request",
  customRule: "",
};

export const SUMMARY = {
  period: "today",
  callCount: 12345,
  audioMs: 90000,
  outputChars: 4321,
  promptTokens: 1000,
  completionTokens: 500,
  totalTokens: 1500,
  asrCostCny: 0.0123,
  polishCostCny: 1.5,
  totalCostCny: 1.5123,
  plusCalls: 12000,
  flashCalls: 345,
  usageMissingCalls: 0,
};

/** Native replies of a set-up machine: a valid stored key and a working microphone.
 * @param {import("../support/test-transport").Answers} [overrides]
 * @returns {import("../support/test-transport").Answers} */
export function readyAnswers(overrides = {}) {
  return {
    get_secret_status: { value: { exists: true, masked: "sk-t****123" } },
    get_secret_value_for_edit: { value: "sk-test-123" },
    validate_asr_api_key: { value: { ok: true, message: "", microphoneOk: true, microphoneReady: true } },
    "plugin:autostart|is_enabled": { value: false },
    get_startup_hidden_panel: { value: false },
    get_audio_preferences: { value: { inputDeviceName: null, interactionSoundEnabled: false } },
    list_audio_input_devices: { value: DEVICES },
    get_ai_settings: { value: AI_SETTINGS },
    "plugin:app|version": { value: "0.1.0" },
    get_hotkey: { value: "right_alt" },
    voice_input_get_status: {
      value: { phase: "idle", message: "待机", rawText: "", finalText: "", failureKind: null },
    },
    get_usage_summary: { value: SUMMARY },
    check_latest_release: { value: { ok: true, version: "0.2.0" } },
    report_microphone_test_result: { value: true },
    test_hotkey_conflict: { value: false },
    ...overrides,
  };
}

export const noKey = () =>
  readyAnswers({
    get_secret_status: { value: { exists: false, masked: "" } },
    get_secret_value_for_edit: { error: "no key" },
  });

export const DEFAULT_RULE =
  "忠实整理，不回答问题，不编造信息；保留目标、背景、约束、路径、文件名、模型名、API 名、快捷键、错误信息和验收标准；去掉口头填充词、重复表达和自我修正前的废稿；输出简体中文正文，不要解释、前缀或代码围栏。";
