export type VoicePhase =
  | "idle"
  | "recording"
  | "transcribing"
  | "polishing"
  | "copied"
  | "pasted"
  | "failed";

export type FailureKind = "silent" | "api_key" | "general";

export interface VoiceInputStatus {
  phase: VoicePhase | string;
  message?: string;
  rawText?: string;
  finalText?: string;
  failureKind?: FailureKind | string | null;
}

export interface AudioPreferences {
  inputDeviceName: string | null;
  interactionSoundEnabled: boolean;
}

export const DEFAULT_AUDIO_PREFERENCES: AudioPreferences = {
  inputDeviceName: null,
  interactionSoundEnabled: false,
};

/** A stored audio preferences record, or the page default when the answer is not a record. */
export function audio_preferences_of(value: unknown): AudioPreferences {
  if (!value || typeof value !== "object") return DEFAULT_AUDIO_PREFERENCES;
  return { ...DEFAULT_AUDIO_PREFERENCES, ...(value as Partial<AudioPreferences>) };
}

export interface AudioInputDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface SecretStatus {
  exists: boolean;
  masked: string;
}

export interface ApiKeyCheckResult {
  ok: boolean;
  message: string;
  microphoneOk: boolean;
  microphoneReady: boolean;
}

export interface AiSettings {
  asrBaseUrl: string;
  asrModel: string;
  polishBaseUrl: string;
  polishModel: string;
  reuseAsrKeyForPolish: boolean;
  rulePreset: string;
  customRule: string;
}

export type UsagePeriod = "today" | "month" | "all";

export interface UsageSummary {
  period: string;
  callCount: number;
  audioMs: number;
  outputChars: number;
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
  asrCostCny: number;
  polishCostCny: number;
  totalCostCny: number;
  plusCalls: number;
  flashCalls: number;
  usageMissingCalls: number;
}

export interface LatestRelease {
  ok: boolean;
  version: string;
}
