import type { MicrophoneResult } from "./setup";
import type { AudioInputDevice, AudioPreferences } from "../types";

export const DETECTION_THRESHOLD = 0.05;
export const SOUND_LEVEL = 0.02;
export const TEST_TIME_LIMIT_MS = 5000;
const LEVEL_BARS = 6;
const LEVEL_GAIN = 1.35;

export function lit_level_bars(level: number): number {
  const clamped = Math.min(1, Math.max(0, Number.isFinite(level) ? level : 0));
  return Math.min(LEVEL_BARS, Math.ceil(clamped * LEVEL_BARS * LEVEL_GAIN));
}

export function microphone_result(heard: boolean, peak: number): MicrophoneResult {
  if (heard && peak >= SOUND_LEVEL) return "received";
  return peak >= SOUND_LEVEL ? "too_quiet" : "no_sound";
}

export const MICROPHONE_RESULT_TEXT: Record<MicrophoneResult, string> = {
  received: "已就绪",
  too_quiet: "声音太小",
  no_sound: "没有声音",
  device_error: "麦克风错误",
};

export function automatic_device_name(devices: AudioInputDevice[]): string {
  const fallback = devices.find((device) => device.isDefault);
  return fallback ? `自动检测（${fallback.name}）` : "自动检测";
}

/** The picker's label: the preferred device, else the automatic choice. A preferred device that
 * the read device list no longer holds is named as missing. */
export function device_label(preferences: AudioPreferences, devices: AudioInputDevice[], listed = false): string {
  const preferred = preferences.inputDeviceName;
  if (!preferred) return automatic_device_name(devices);
  const missing = listed && !devices.some((device) => device.name === preferred);
  return missing ? `${preferred}（未连接）` : preferred;
}

/** The header dot while a microphone test runs: scaled by 1 + level × 0.65, a halo of 5 + level × 8
 * px of the tone at 20 % and a glow of 6 + level × 8 px at 24 %, the level taken to three decimals.
 * Plain properties of the dot: setting a custom property at every level reading made the web
 * process grow by kilobytes each time, so a long day of voice inputs cost hundreds of megabytes. */
export function microphone_pulse_style(level: number): { transform: string; boxShadow: string } {
  const l = Number.isFinite(level) ? Number(level.toFixed(3)) : 0;
  const px = (value: number) => `${Number(value.toFixed(3))}px`;
  return {
    transform: `scale(${Number((1 + l * 0.65).toFixed(4))})`,
    boxShadow:
      `0 0 0 ${px(5 + l * 8)} color-mix(in srgb, var(--tone) 20%, transparent), ` +
      `0 0 ${px(6 + l * 8)} color-mix(in srgb, var(--tone) 24%, transparent)`,
  };
}

/** The level of a "voice-input-volume" payload as the settings view reads it. */
export function settings_level(payload: unknown): number {
  if (typeof payload === "number") return payload;
  if (payload && typeof payload === "object") {
    const record = payload as { level?: unknown; volume?: unknown };
    if (typeof record.level === "number") return record.level;
    if (typeof record.volume === "number") return record.volume;
  }
  return 0;
}
