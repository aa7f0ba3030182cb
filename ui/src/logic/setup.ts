export type VoiceHealthStatus = "pending_validation" | "pending" | "active" | "fail";
export type MicrophoneResult = "received" | "too_quiet" | "no_sound" | "device_error";
export type Tone = "good" | "attention" | "bad" | "neutral";
export type SetupAction = "focus_api_key" | "validate_api_key" | "start_microphone_test" | "none";

export interface SetupStatus {
  tone: Tone;
  title: string;
  detail: string;
  action: SetupAction;
}

const row = (tone: Tone, title: string, detail: string, action: SetupAction): SetupStatus => ({
  tone,
  title,
  detail,
  action,
});

export function setup_status(
  hasApiKey: boolean,
  voiceHealthStatus: VoiceHealthStatus,
  apiKeyValid: boolean,
  microphoneResult: MicrophoneResult | null,
  keyCheckCause: string | null = null,
): SetupStatus {
  if (!hasApiKey) return row("neutral", "请填写 API Key", "需要填写 Qwen API Key", "focus_api_key");
  if (voiceHealthStatus === "pending_validation")
    return row("neutral", "检测中", "正在确认语音输入状态", "none");
  if (voiceHealthStatus === "active") return row("good", "可用", "语音输入已就绪", "none");
  // The check reached no verdict (network, certificate, timeout, service error): check again.
  if (!apiKeyValid && keyCheckCause !== null)
    return row("bad", "检测失败", `API Key 未能检测：${keyCheckCause}`, "validate_api_key");
  if (!apiKeyValid) return row("bad", "API Key 无效", "Qwen API Key 无效", "validate_api_key");
  if (microphoneResult === "device_error")
    return row("bad", "麦克风错误", "麦克风设备或权限错误", "start_microphone_test");
  if (microphoneResult === "no_sound")
    return row("attention", "没有声音", "麦克风没有检测到声音", "start_microphone_test");
  if (microphoneResult === "too_quiet")
    return row("attention", "声音太小", "麦克风收到声音但音量太小", "start_microphone_test");
  return row("attention", "请测试麦克风", "需要完成麦克风测试", "start_microphone_test");
}

export function voice_health_from(
  hasApiKey: boolean,
  apiKeyValid: boolean,
  microphoneResult: MicrophoneResult | null = null,
): VoiceHealthStatus {
  if (!hasApiKey) return "pending";
  if (!apiKeyValid || microphoneResult === null) return "fail";
  return microphoneResult === "received" ? "active" : "fail";
}

/** The header text: a message other than the default, else the status title ("Kestrova" when good). */
export function header_text(message: string, status: SetupStatus, defaultText: string): string {
  if (message !== defaultText) return message;
  return status.tone === "good" ? defaultText : status.title;
}

/** A paste that did not work ends "failed" without a failure kind: it says nothing about the key or
 * the microphone, so it changes no readiness. */
export function is_failed_paste(status: { phase?: unknown; failureKind?: unknown }): boolean {
  return status.phase === "failed" && (status.failureKind === null || status.failureKind === undefined);
}
