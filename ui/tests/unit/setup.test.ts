import { describe, expect, it } from "vitest";
import { header_text, setup_status, voice_health_from } from "../../src/logic/setup";
import type { MicrophoneResult, VoiceHealthStatus } from "../../src/logic/setup";

describe("setup_status", () => {
  it.each<[boolean, VoiceHealthStatus, boolean, MicrophoneResult | null, string, string, string]>([
    [false, "active", true, "received", "neutral", "请填写 API Key", "focus_api_key"],
    [true, "pending_validation", true, "received", "neutral", "检测中", "none"],
    [true, "active", false, null, "good", "可用", "none"],
    [true, "fail", false, "received", "bad", "API Key 无效", "validate_api_key"],
    [true, "fail", true, "device_error", "bad", "麦克风错误", "start_microphone_test"],
    [true, "fail", true, "no_sound", "attention", "没有声音", "start_microphone_test"],
    [true, "fail", true, "too_quiet", "attention", "声音太小", "start_microphone_test"],
    [true, "fail", true, null, "attention", "请测试麦克风", "start_microphone_test"],
    [true, "pending", true, "received", "attention", "请测试麦克风", "start_microphone_test"],
  ])("key %s, %s, valid %s, mic %s -> %s %s", (hasKey, health, valid, mic, tone, title, action) => {
    const status = setup_status(hasKey, health, valid, mic);
    expect([status.tone, status.title, status.action]).toEqual([tone, title, action]);
  });

  it("shows a key check without a verdict as its own state until a key is known valid", () => {
    const unverified = setup_status(true, "fail", false, null, "HTTP 503");
    expect(unverified).toEqual({ tone: "bad", title: "检测失败", detail: "API Key 未能检测：HTTP 503", action: "validate_api_key" });
    expect(setup_status(true, "pending_validation", false, null, "HTTP 503").title).toBe("检测中");
    expect(setup_status(true, "active", true, "received", "HTTP 503").title).toBe("可用");
  });

  it("gives details", () => {
    expect(setup_status(true, "fail", true, "too_quiet").detail).toBe("麦克风收到声音但音量太小");
    expect(setup_status(false, "pending", false, null).detail).toBe("需要填写 Qwen API Key");
  });
});

describe("voice_health_from", () => {
  it.each<[boolean, boolean, MicrophoneResult | null, VoiceHealthStatus]>([
    [false, true, "received", "pending"],
    [true, false, "received", "fail"],
    [true, true, null, "fail"],
    [true, true, "received", "active"],
    [true, true, "too_quiet", "fail"],
    [true, true, "device_error", "fail"],
  ])("key %s valid %s mic %s -> %s", (hasKey, valid, mic, expected) => {
    expect(voice_health_from(hasKey, valid, mic)).toBe(expected);
  });
});

describe("header_text", () => {
  const good = setup_status(true, "active", true, "received");
  const attention = setup_status(true, "fail", true, null);
  it.each([
    ["Kestrova", good, "Kestrova"],
    ["Kestrova", attention, "请测试麦克风"],
    ["已粘贴", good, "已粘贴"],
  ])("%j -> %j", (message, status, expected) => {
    expect(header_text(message, status, "Kestrova")).toBe(expected);
  });
});
