// The settings behaviour over time: message resets, attention marks and the microphone test.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../support/test-transport.js";
import type { Answers } from "../support/test-transport.js";
import type { CommandName } from "../../src/commands";
import { SettingsModel } from "../../src/settings/model";
import { short_status_text } from "../../src/logic/status";

const transport = () => window.__test;
const sent = (cmd: CommandName) => transport().calls.filter((call) => call.cmd === cmd);

const READY: Answers = {
  get_secret_status: { value: { exists: true, masked: "sk-****" } },
  get_secret_value_for_edit: { value: "sk-test" },
  validate_asr_api_key: { value: { ok: true, message: "", microphoneOk: true, microphoneReady: false } },
  report_microphone_test_result: { value: true },
};

let model: SettingsModel;

async function mounted(answers: Answers = READY) {
  transport().answers = { ...answers };
  transport().calls.length = 0;
  model = new SettingsModel();
  model.mount();
  await vi.advanceTimersByTimeAsync(10);
  return model;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  model?.dispose();
  vi.useRealTimers();
});

describe("header message", () => {
  it.each([
    ["API Key 检测通过", "API Key 检测通过", 2000],
    ["Qwen API Key 无效，请重新填写", "API Key 无效", 3500],
    ["请测试麦克风", "请测试麦克风", 3500],
  ])("%j shows as %j for %d ms", async (message, shown, delay) => {
    await mounted();
    model.showStatusMessage(message);
    expect(model.state.message).toBe(shown);
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(model.state.message).toBe(shown);
    await vi.advanceTimersByTimeAsync(1);
    expect(model.state.message).toBe("Kestrova");
  });

  it("restarts the delay for a second message and keeps one sent without reset", async () => {
    await mounted();
    model.showStatusMessage("粘贴失败");
    await vi.advanceTimersByTimeAsync(3000);
    model.showStatusMessage("已复制");
    await vi.advanceTimersByTimeAsync(1999);
    expect(model.state.message).toBe("已复制");
    await vi.advanceTimersByTimeAsync(1);
    expect(model.state.message).toBe("Kestrova");
    model.showStatusMessage("听你说话", { autoReset: false });
    await vi.advanceTimersByTimeAsync(60000);
    expect(model.state.message).toBe("听你说话");
  });
});

describe("microphone test from the header", () => {
  it("ends at once with received at a level of exactly 0.05", async () => {
    await mounted();
    expect(model.state.voiceHealthStatus).toBe("fail");
    model.beginMicrophoneTest();
    await vi.advanceTimersByTimeAsync(10);
    expect(model.state.testing).toBe(true);
    expect(model.state.message).toBe("听你说话");
    transport().emit("voice-input-volume", 0.05);
    await vi.advanceTimersByTimeAsync(10);
    expect(sent("microphone_test_stop")).toHaveLength(1);
    expect(sent("report_microphone_test_result")[0].args).toEqual({ heard: true });
    expect(model.state.microphoneResult).toBe("received");
    expect(model.state.voiceHealthStatus).toBe("active");
    expect(model.state.message).toBe("已就绪");
    expect(model.state.testing).toBe(false);
  });

  it.each([
    [0.03, "too_quiet", "声音太小", false],
    [0.0, "no_sound", "没有声音", false],
  ])("peak %d ends after 5 s with %s", async (level, result, text, heard) => {
    // The native side answers false for a test that heard nothing.
    await mounted({ ...READY, report_microphone_test_result: { value: false } });
    model.beginMicrophoneTest();
    await vi.advanceTimersByTimeAsync(10);
    transport().emit("voice-input-volume", level);
    await vi.advanceTimersByTimeAsync(4980);
    expect(model.state.testing).toBe(true);
    await vi.advanceTimersByTimeAsync(30);
    expect(sent("report_microphone_test_result")[0].args).toEqual({ heard });
    expect(model.state.microphoneResult).toBe(result);
    expect(model.state.message).toBe(text);
    expect(model.state.microphoneMark).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(model.state.microphoneMark).toBe(false);
    await vi.advanceTimersByTimeAsync(500);
    expect(model.state.message).toBe("再次测试");
  });

  it("marks the key when the native side holds no valid key", async () => {
    await mounted({ ...READY, report_microphone_test_result: { value: false } });
    model.beginMicrophoneTest();
    await vi.advanceTimersByTimeAsync(10);
    transport().emit("voice-input-volume", { level: 0.4 });
    await vi.advanceTimersByTimeAsync(10);
    expect(model.state.apiKeyValid).toBe(false);
    expect(model.state.voiceHealthStatus).toBe("fail");
    expect(model.state.message).toBe("检测失败");
    expect(model.state.keyMark).toBe(true);
  });

  it("leaves the status pending when the start fails without a key", async () => {
    await mounted({
      get_secret_status: { value: { exists: false, masked: "" } },
      microphone_test_start: { error: "no input device" },
    });
    model.beginMicrophoneTest();
    await vi.advanceTimersByTimeAsync(10);
    expect(model.state.microphoneResult).toBe("device_error");
    expect(model.state.voiceHealthStatus).toBe("pending");
    expect(model.state.testing).toBe(false);
  });

  it("ends a header test without a report when the dialog opens", async () => {
    await mounted();
    model.beginMicrophoneTest();
    await vi.advanceTimersByTimeAsync(10);
    model.openMicrophoneDialog();
    await vi.advanceTimersByTimeAsync(10);
    expect(sent("microphone_test_stop")).toHaveLength(1);
    expect(sent("microphone_test_start")).toHaveLength(2);
    expect(sent("report_microphone_test_result")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(6000);
    expect(model.state.testing).toBe(true);
    expect(sent("report_microphone_test_result")).toHaveLength(0);
  });

  it("restores the header when the dialog closes after hearing nothing", async () => {
    await mounted();
    model.openMicrophoneDialog();
    await vi.advanceTimersByTimeAsync(10);
    expect(model.state.message).toBe("听你说话");
    const closing = model.closeMicrophoneDialog();
    await vi.advanceTimersByTimeAsync(10);
    await closing;
    expect(model.state.message).toBe("Kestrova");
    expect(sent("report_microphone_test_result")).toHaveLength(0);
  });
});

describe("voice input outcomes", () => {
  it("turns a silent failure into no sound after its message", async () => {
    await mounted({ ...READY, validate_asr_api_key: { value: { ok: true, message: "", microphoneOk: true, microphoneReady: true } } });
    expect(model.state.voiceHealthStatus).toBe("active");
    transport().emit("indicator-status", {
      phase: "failed",
      message: "没有录到有效语音",
      rawText: "",
      finalText: "",
      failureKind: "silent",
    });
    expect(model.state.voiceHealthStatus).toBe("fail");
    expect(model.state.microphoneResult).toBe("no_sound");
    expect(model.state.microphoneMark).toBe(true);
  });

  const ACTIVE = { ...READY, validate_asr_api_key: { value: { ok: true, message: "", microphoneOk: true, microphoneReady: true } } };

  it.each([
    ["a paste that did not work", { phase: "failed", message: "粘贴失败", failureKind: null }, "active", false, true],
    // Failures of delivery or of the service say nothing about the microphone or the key.
    ["a failed clipboard write", { phase: "failed", message: "复制到剪贴板失败: x", failureKind: "general" }, "active", false, true],
    ["a recognition failure", { phase: "failed", message: "语音识别失败: x", failureKind: "general" }, "active", false, true],
  ])("after %s the readiness is %j", async (_name, status, health, microphoneMark, apiKeyValid) => {
    await mounted(ACTIVE);
    expect(model.state.voiceHealthStatus).toBe("active");
    transport().emit("indicator-status", { rawText: "a", finalText: "a", ...status });
    expect(model.state.voiceHealthStatus).toBe(health);
    expect(model.state.microphoneMark).toBe(microphoneMark);
    expect(model.state.keyMark).toBe(false);
    expect(model.state.apiKeyValid).toBe(apiKeyValid);
    expect(model.state.message).toBe(short_status_text(status.message));
  });

  it.each([
    [null, "pending"],
    ["general", "fail"],
  ])("reads a failed status of kind %j at start as %j", async (failureKind, health) => {
    // No key stored, so no key check moves the readiness afterwards.
    await mounted({
      voice_input_get_status: { value: { phase: "failed", message: "粘贴失败", rawText: "a", finalText: "a", failureKind } },
    });
    expect(model.state.voiceHealthStatus).toBe(health);
  });

  it("does not show the recording message", async () => {
    await mounted();
    transport().emit("indicator-status", { phase: "recording", message: "录音中", failureKind: null });
    expect(model.state.message).toBe("Kestrova");
  });

  it("starts an automatic test for a microphone request", async () => {
    await mounted();
    transport().emit("setup-required", "没有可用麦克风");
    await vi.advanceTimersByTimeAsync(10);
    expect(model.state.moreOpen).toBe(true);
    expect(model.state.microphoneMark).toBe(true);
    expect(sent("microphone_test_start")).toHaveLength(1);
  });
});
