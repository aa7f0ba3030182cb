import { isBlank } from "./text";

export const DEFAULT_HEADER_TEXT = "Kestrova";

const has = (text: string, ...words: string[]) => words.some((word) => text.includes(word));
const hasAll = (text: string, ...words: string[]) => words.every((word) => text.includes(word));

/** The short header text for any status message; the first matching rule wins. */
export function short_status_text(message: string): string {
  const m = message;
  if (isBlank(m)) return DEFAULT_HEADER_TEXT;
  if (has(m, "API Key 检测通过")) return "API Key 检测通过";
  if (has(m, "请填写 API Key")) return "请填写 API Key";
  if (has(m, "没有声音")) return "没有声音";
  if (has(m, "声音太小")) return "声音太小";
  if (has(m, "收到声音")) return "收到声音";
  if (hasAll(m, "API Key", "无效")) return "API Key 无效";
  if (has(m, "无效")) return "Key 无效";
  if (hasAll(m, "结束", "语音输入")) return "结束录音";
  if (has(m, "说一句话")) return "说一句话";
  if (has(m, "正在测试麦克风")) return "测试中";
  if (has(m, "填写", "API Key")) {
    if (has(m, "检测中")) return "检测中";
    if (has(m, "检测通过")) return "API Key 检测通过";
    if (hasAll(m, "完成", "检测")) return "API Key 检测中";
    if (has(m, "清空")) return "Key 已清空";
    if (has(m, "失败")) return "检测失败";
    return "请填写 API Key";
  }
  if (has(m, "请测试麦克风")) return "请测试麦克风";
  if (has(m, "麦克风错误")) return "麦克风错误";
  if (has(m, "麦克风")) return "无麦克风";
  if (has(m, "声音")) return "已接收声音";
  // End states whose wording would otherwise read as an input still in progress.
  if (has(m, "录音已取消")) return "已取消";
  if (has(m, "没有识别到有效内容")) return "未识别到内容";
  if (has(m, "录音")) return has(m, "失败") ? "录音失败" : "录音中";
  if (has(m, "转写", "识别")) return has(m, "失败") ? "识别失败" : "识别中";
  if (has(m, "整理")) return "整理中";
  if (has(m, "复制")) return has(m, "失败") ? "复制失败" : "已复制";
  if (has(m, "粘贴")) return has(m, "失败") ? "粘贴失败" : "已粘贴";
  if (has(m, "通过", "成功")) return "检测通过";
  if (has(m, "失败", "异常")) return "检测失败";
  if (m.length <= 8 && !has(m, "，", ",")) return m;
  return "状态异常";
}

const SLOW_RESET_WORDS = ["无效", "失败", "异常", "未接收到声音", "没有声音", "声音太小", "麦克风", "占用"];

/** How long a message stays before the header resets, judged on the unshortened text. */
export function status_reset_delay(message: string, durationMs?: number): number {
  if (durationMs !== undefined) return durationMs;
  return has(message, ...SLOW_RESET_WORDS) ? 3500 : 2000;
}

const CAUSE_LIMIT = 80;

/** The cause of a failure text, short enough for a tooltip: "HTTP 500" for a reply with a status,
 * else the innermost cause of "lead: step: cause" (a network or TLS error as the client said it). */
export function failure_cause(message: string): string {
  const text = message.trim();
  const http = /HTTP (\d{3})/.exec(text);
  if (http) return `HTTP ${http[1]}`;
  const inner = text.lastIndexOf(": ");
  const cause = (inner >= 0 ? text.slice(inner + 2) : text).trim();
  return cause.length > CAUSE_LIMIT ? `${cause.slice(0, CAUSE_LIMIT - 1)}…` : cause;
}

/** Whether a failure or refusal text is about the microphone device (the recorder's own texts are
 * English and name the microphone). */
export function is_microphone_fault(message: string): boolean {
  return message.includes("麦克风") || /microphone|input device|audio buffer/i.test(message);
}
