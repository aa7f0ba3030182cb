import { describe, expect, it } from "vitest";
import { failure_cause, is_microphone_fault, short_status_text, status_reset_delay } from "../../src/logic/status";

describe("short_status_text", () => {
  it.each([
    ["", "Kestrova"],
    [" \u3000\u00a0\n", "Kestrova"],
    ["API Key 检测通过", "API Key 检测通过"],
    ["请先填写 API Key，再测试", "请填写 API Key"],
    ["麦克风没有声音", "没有声音"],
    ["声音太小，请靠近", "声音太小"],
    ["已收到声音", "收到声音"],
    ["Qwen API Key 无效，请重新填写", "API Key 无效"],
    ["密钥无效", "Key 无效"],
    ["按下快捷键结束语音输入", "结束录音"],
    ["请说一句话", "说一句话"],
    ["正在测试麦克风，请说话", "测试中"],
    ["API Key 检测中", "检测中"],
    ["请完成 API Key 检测", "API Key 检测中"],
    ["API Key 已清空", "Key 已清空"],
    ["API Key 检测失败", "检测失败"],
    ["请填写密钥", "请填写 API Key"],
    ["API Key 未知状态", "请填写 API Key"],
    ["请测试麦克风", "请测试麦克风"],
    ["没有可用麦克风", "无麦克风"],
    ["声音正常", "已接收声音"],
    ["录音已取消", "已取消"],
    ["没有识别到有效内容，剪贴板未覆盖", "未识别到内容"],
    ["录音启动失败: device busy", "录音失败"],
    ["正在录音", "录音中"],
    ["语音识别失败: timeout", "识别失败"],
    ["正在转写", "识别中"],
    ["正在整理", "整理中"],
    ["复制到剪贴板失败: denied", "复制失败"],
    ["已复制", "已复制"],
    ["粘贴失败", "粘贴失败"],
    ["已粘贴", "已粘贴"],
    ["设置成功", "检测通过"],
    ["开机启动设置失败：access denied", "检测失败"],
    ["服务异常", "检测失败"],
    ["听你说话", "听你说话"],
    ["12345678", "12345678"],
    ["123456789", "状态异常"],
    ["好，的", "状态异常"],
    ["a,b", "状态异常"],
    ["failed to save preferences: disk full", "状态异常"],
  ])("%j -> %j", (message, expected) => {
    expect(short_status_text(message)).toBe(expected);
  });
});

describe("status_reset_delay", () => {
  it.each([
    ["API Key 检测通过", undefined, 2000],
    ["Qwen API Key 无效，请重新填写", undefined, 3500],
    ["请测试麦克风", undefined, 3500],
    ["粘贴失败", undefined, 3500],
    ["快捷键占用", undefined, 3500],
    ["已粘贴", undefined, 2000],
    ["声音太小", 2500, 2500],
  ])("%j (%s) waits %d ms", (message, duration, expected) => {
    expect(status_reset_delay(message, duration)).toBe(expected);
  });
});

describe("failure_cause", () => {
  it.each([
    ["语音识别失败: HTTP 500: {\"error\":{\"message\":\"a: b\"}}", "HTTP 500"],
    ["API key validation request failed: Operation timed out after 12000 milliseconds", "Operation timed out after 12000 milliseconds"],
    ["语音识别失败: ASR request failed: Could not connect to server", "Could not connect to server"],
    ["release request failed: " + "x".repeat(120), "x".repeat(79) + "…"],
    ["  plain  ", "plain"],
  ])("%s -> %s", (message, cause) => {
    expect(failure_cause(message)).toBe(cause);
  });
});

describe("is_microphone_fault", () => {
  it.each([
    ["failed to start microphone: gone", true],
    ["no microphone input device is available", true],
    ["没有可用麦克风", true],
    ["语音识别失败: HTTP 500: x", false],
    ["复制到剪贴板失败: x", false],
  ])("%s -> %s", (message, fault) => {
    expect(is_microphone_fault(message)).toBe(fault);
  });
});
