import type { VoiceInputStatus } from "../types";
import { isBlank } from "./text";

export const QUIET_LEVEL = 0.025;
export const FLAT_BAR_PX = 3;

// weight, motion, phase of each of the ten bars
const BARS: readonly [number, number, number][] = [
  [0.33, 0.22, 0.1],
  [0.52, 0.32, 1.7],
  [0.78, 0.28, 3.2],
  [1.04, 0.22, 5.1],
  [1.3, 0.18, 7.3],
  [1.19, 0.22, 2.4],
  [1.05, 0.26, 4.6],
  [0.82, 0.31, 6.5],
  [0.57, 0.28, 8.2],
  [0.38, 0.22, 9.7],
];

export function waveform_heights(level: number, frame: number): number[] {
  if (!(level > QUIET_LEVEL)) return BARS.map(() => FLAT_BAR_PX);
  const s = Math.min(level, 1);
  const gain = Math.max(0.07, Math.min(1, 1.55 * Math.pow(s, 0.62)));
  return BARS.map(([weight, motion, phase], i) => {
    const b =
      weight +
      motion * Math.sin(0.42 * frame + phase) +
      0.7 * motion * Math.sin(0.27 * frame + 1.7 * phase + 0.37 * i);
    const scaled = Math.min(1, Math.max(0.12, gain * b));
    return Math.floor(4 + 18 * scaled + 0.5);
  });
}

/** The level of a "voice-input-volume" payload as the indicator reads it. */
export function indicator_level(payload: unknown): number {
  if (typeof payload === "number") return Number.isFinite(payload) ? payload : 0;
  if (payload && typeof payload === "object") {
    const level = (payload as { level?: unknown }).level;
    if (typeof level === "number" && Number.isFinite(level)) return level;
  }
  return 0;
}

export type FeedbackKind = "pasted" | "copied" | "empty" | "muted" | "clipboard" | "recognition" | "generic";

export interface Feedback {
  kind: FeedbackKind;
  label: string;
}

export function feedback_of(status: VoiceInputStatus): Feedback | null {
  const message = status.message ?? "";
  if (status.phase === "pasted" || message === "已粘贴") return { kind: "pasted", label: "已粘贴" };
  if (status.phase === "copied") return { kind: "copied", label: "已复制" };
  if (status.phase !== "failed") return null;
  if (status.failureKind === "silent" && (message.includes("识别") || !isBlank(status.rawText)))
    return { kind: "empty", label: "未识别到内容" };
  if (status.failureKind === "silent") return { kind: "muted", label: "未采集到声音" };
  if (message.includes("粘贴")) return { kind: "clipboard", label: "粘贴失败" };
  if (message.includes("复制") || message.includes("剪贴板")) return { kind: "clipboard", label: "复制失败" };
  if (message.includes("识别") || status.failureKind === "api_key")
    return { kind: "recognition", label: "识别失败" };
  return { kind: "generic", label: "处理失败" };
}

const SHOWN_PHASES = new Set(["recording", "transcribing", "polishing", "copied", "pasted", "failed"]);

export function is_visible_phase(phase: string): boolean {
  return SHOWN_PHASES.has(phase);
}

export function fade_out_delay(phase: string): number | null {
  if (phase === "copied" || phase === "pasted") return 1200;
  if (phase === "failed") return 2500;
  return null;
}

export type SoundKey = "start" | "processing";

export function sound_key(phase: string): SoundKey | null {
  if (phase === "recording") return "start";
  if (phase === "transcribing" || phase === "polishing") return "processing";
  return null;
}

/**
 * Decides what to play when the phase or the sound setting changes.
 * Returns the new last-sound key and the set to play, if any.
 */
export function next_sound(
  phase: string,
  enabled: boolean,
  lastSound: SoundKey | null,
): { last: SoundKey | null; play: SoundKey | null } {
  const key = sound_key(phase);
  if (!enabled) return { last: key, play: null };
  if (key === null) return { last: null, play: null };
  if (key !== lastSound) return { last: key, play: key };
  return { last: lastSound, play: null };
}
