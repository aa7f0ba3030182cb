import { describe, expect, it } from "vitest";
import { format_count, format_minutes, format_money } from "../../src/logic/usage";
import { is_newer_release, update_check_text, version_label } from "../../src/logic/release";
import { DEFAULT_RULE_TEXT, normalize_ai_settings, rule_text_from, rule_to_store } from "../../src/logic/ai";
import {
  device_label,
  lit_level_bars,
  microphone_pulse_style,
  microphone_result,
  settings_level,
} from "../../src/logic/microphone";

describe("usage formats", () => {
  it.each([
    [0, "0 分钟"],
    [90000, "1.5 分钟"],
    [150000, "2.5 分钟"],
    [600000, "10 分钟"],
    [630000, "11 分钟"],
    [720000, "12 分钟"],
    [100000, "1.7 分钟"],
  ])("minutes of %d ms -> %s", (ms, text) => expect(format_minutes(ms)).toBe(text));

  it.each([
    [0, "¥0.0000"],
    [0.5, "¥0.5000"],
    [0.0123, "¥0.0123"],
    [1.5, "¥1.50"],
    [1.25, "¥1.25"],
  ])("money %d -> %s", (amount, text) => expect(format_money(amount)).toBe(text));

  it.each([
    [0, "0"],
    [999, "999"],
    [12345, "12,345"],
    [1234567.6, "1,234,568"],
  ])("count %d -> %s", (count, text) => expect(format_count(count)).toBe(text));
});

describe("update check", () => {
  it.each([
    [{ ok: true, version: "1.2.0" }, "1.2.0", "已是最新版"],
    [{ ok: true, version: "1.2.0" }, "v1.2.0", "已是最新版"],
    [{ ok: true, version: "v1.2.0" }, "1.2.0", "已是最新版"],
    [{ ok: true, version: "1.10.0" }, "1.9.3", "发现新版本"],
    [{ ok: true, version: "1.2" }, "1.2.0", "已是最新版"],
    [{ ok: true, version: "1.2.0.1" }, "1.2.0", "发现新版本"],
    [{ ok: true, version: "1.1.9" }, "1.2.0", "已是最新版"],
    [{ ok: true, version: "" }, "1.2.0", "已是最新版"],
    [{ ok: true, version: "1.3.0-beta" }, "1.2.0", "发现新版本"],
    [{ ok: true, version: "1.2.0-beta" }, "v1.2.0-beta", "已是最新版"],
    [{ ok: true, version: "v1.2.0-beta" }, "1.2.0-beta", "发现新版本"],
    [{ ok: false, version: "9.0.0" }, "1.2.0", "检查失败"],
    [null, "1.2.0", "检查失败"],
  ])("%j against %j -> %s", (release, app, text) => {
    expect(update_check_text(release, app)).toBe(text);
  });

  it("compares numerically", () => {
    expect(is_newer_release("2.0.0", "10.0.0")).toBe(false);
  });

  it.each([
    ["0.1.0", "v0.1.0"],
    ["v0.1.0", "v0.1.0"],
    [" 1.0 ", "v1.0"],
    ["v", ""],
    ["", ""],
  ])("version label %j -> %j", (version, label) => expect(version_label(version)).toBe(label));
});

describe("AI settings", () => {
  it("normalises records", () => {
    const settings = normalize_ai_settings({ polishModel: "qwen-max", reuseAsrKeyForPolish: false, customRule: "x" });
    expect(settings.polishModel).toBe("qwen-plus");
    expect(settings.reuseAsrKeyForPolish).toBe(true);
    expect(settings.customRule).toBe("x");
    expect(settings.asrModel).toBe("qwen3-asr-flash");
    expect(normalize_ai_settings(null).rulePreset).toBe("ai_coding_request");
    expect(normalize_ai_settings({ polishModel: "qwen-flash" }).polishModel).toBe("qwen-flash");
    expect(normalize_ai_settings({ polishModel: " qwen-flash" }).polishModel).toBe("qwen-plus");
  });

  it.each([
    ["", DEFAULT_RULE_TEXT],
    [" \u3000", DEFAULT_RULE_TEXT],
    ["只输出英文", "只输出英文"],
  ])("rule text of %j", (stored, text) => expect(rule_text_from(stored)).toBe(text));

  it.each([
    [DEFAULT_RULE_TEXT, ""],
    [`  ${DEFAULT_RULE_TEXT}\n`, ""],
    ["   ", ""],
    [" 只输出英文 ", " 只输出英文 "],
  ])("rule to store of %j", (text, stored) => expect(rule_to_store(text)).toBe(stored));
});

describe("microphone", () => {
  it.each([
    [0, 0],
    [0.01, 1],
    [0.13, 2],
    [0.61, 5],
    [0.62, 6],
    [3, 6],
    [-1, 0],
  ])("level %d lights %d bars", (level, bars) => expect(lit_level_bars(level)).toBe(bars));

  it.each([
    [0, "scale(1)", "0 0 0 5px", "0 0 6px"],
    [0.5, "scale(1.325)", "0 0 0 9px", "0 0 10px"],
    [1, "scale(1.65)", "0 0 0 13px", "0 0 14px"],
    [0.12345, "scale(1.0799)", "0 0 0 5.984px", "0 0 6.984px"],
    [Number.NaN, "scale(1)", "0 0 0 5px", "0 0 6px"],
  ])("level %s pulses the header dot as %s", (level, transform, halo, glow) => {
    expect(microphone_pulse_style(level)).toEqual({
      transform,
      boxShadow:
        `${halo} color-mix(in srgb, var(--tone) 20%, transparent), ` +
        `${glow} color-mix(in srgb, var(--tone) 24%, transparent)`,
    });
  });

  it.each([
    [true, 0.05, "received"],
    [true, 0.019, "no_sound"],
    [false, 0.03, "too_quiet"],
    [false, 0.02, "too_quiet"],
    [false, 0.0199, "no_sound"],
  ] as const)("heard %s peak %d -> %s", (heard, peak, result) => {
    expect(microphone_result(heard, peak)).toBe(result);
  });

  it.each([
    [{ inputDeviceName: "USB Mic", interactionSoundEnabled: false }, "USB Mic"],
    [{ inputDeviceName: "", interactionSoundEnabled: false }, "自动检测（Built-in）"],
    [{ inputDeviceName: null, interactionSoundEnabled: false }, "自动检测（Built-in）"],
  ])("device label %j", (prefs, label) => {
    expect(device_label(prefs, [{ id: "1", name: "USB Mic", isDefault: false }, { id: "2", name: "Built-in", isDefault: true }])).toBe(label);
  });

  it("labels without a default device", () => {
    expect(device_label({ inputDeviceName: null, interactionSoundEnabled: false }, [])).toBe("自动检测");
  });

  it.each([
    [0.4, 0.4],
    [{ level: 0.3 }, 0.3],
    [{ volume: 0.2 }, 0.2],
    ["0.5", 0],
    [null, 0],
  ])("settings level of %j", (payload, level) => expect(settings_level(payload)).toBe(level));
});
