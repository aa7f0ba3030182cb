import { describe, expect, it } from "vitest";
import { fade_out_delay, feedback_of, indicator_level, next_sound, waveform_heights } from "../../src/logic/indicator";
import type { SoundKey } from "../../src/logic/indicator";

describe("waveform_heights", () => {
  it("is flat at the quiet level", () => {
    expect(waveform_heights(0.025, 5)).toEqual(Array(10).fill(3));
    expect(waveform_heights(0.026, 0)).not.toEqual(Array(10).fill(3));
  });

  it.each([
    [0.1, 1, [7, 9, 9, 9, 15, 12, 8, 12, 8, 7]],
    [1, 0, [11, 19, 17, 18, 22, 22, 16, 22, 16, 12]],
    [0.4932, 0, [11, 19, 17, 18, 22, 22, 16, 22, 16, 12]],
  ])("level %d frame %d", (level, frame, heights) => {
    expect(waveform_heights(level, frame)).toEqual(heights);
  });

  it("saturates once the gain reaches 1", () => {
    for (const frame of [1, 7, 30]) expect(waveform_heights(0.7, frame)).toEqual(waveform_heights(1, frame));
  });
});

describe("indicator_level", () => {
  it.each([
    [0.5, 0.5],
    [Number.NaN, 0],
    [Infinity, 0],
    [{ level: 0.2 }, 0.2],
    [{ level: Infinity }, 0],
    [{ volume: 0.2 }, 0],
    ["0.3", 0],
  ])("%j -> %d", (payload, level) => expect(indicator_level(payload)).toBe(level));
});

describe("feedback_of", () => {
  it.each([
    [{ phase: "pasted" }, "pasted", "已粘贴"],
    [{ phase: "failed", message: "已粘贴" }, "pasted", "已粘贴"],
    [{ phase: "copied" }, "copied", "已复制"],
    [{ phase: "recording" }, null, null],
    [{ phase: "failed", failureKind: "silent", rawText: "", message: "没有录到有效语音" }, "muted", "未采集到声音"],
    [{ phase: "failed", failureKind: "silent", rawText: "", message: "没有识别到有效内容，剪贴板未覆盖" }, "empty", "未识别到内容"],
    [{ phase: "failed", failureKind: "silent", rawText: "嗯", message: "没有录到有效语音" }, "empty", "未识别到内容"],
    [{ phase: "failed", failureKind: null, message: "粘贴失败" }, "clipboard", "粘贴失败"],
    [{ phase: "failed", failureKind: "general", message: "复制到剪贴板失败: busy" }, "clipboard", "复制失败"],
    [{ phase: "failed", failureKind: "general", message: "语音识别失败: timeout" }, "recognition", "识别失败"],
    [{ phase: "failed", failureKind: "api_key", message: "Key 错误" }, "recognition", "识别失败"],
    [{ phase: "failed", failureKind: "general", message: "录音失败" }, "generic", "处理失败"],
  ])("%j -> %s", (status, kind, label) => {
    const feedback = feedback_of(status);
    expect(feedback ? [feedback.kind, feedback.label] : [null, null]).toEqual([kind, label]);
  });

  it.each([
    ["pasted", 1200],
    ["copied", 1200],
    ["failed", 2500],
    ["recording", null],
  ])("fade-out after %s", (phase, delay) => expect(fade_out_delay(phase)).toBe(delay));
});

describe("next_sound", () => {
  it("plays processing once per voice input and start again next time", () => {
    let last: SoundKey | null = null;
    const played: (SoundKey | null)[] = [];
    for (const phase of ["recording", "transcribing", "polishing", "pasted", "recording"]) {
      const step = next_sound(phase, true, last);
      last = step.last;
      played.push(step.play);
    }
    expect(played).toEqual(["start", "processing", null, null, "start"]);
  });

  it("does not play a phase's sound when switched on during it", () => {
    const off = next_sound("recording", false, null);
    expect(off).toEqual({ last: "start", play: null });
    expect(next_sound("recording", true, off.last).play).toBe(null);
  });
});
