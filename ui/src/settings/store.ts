// The settings window's one state and what every flow over it shares: the subscribers, the named
// timers, the header message and the attention marks.
import { DEFAULT_AI_SETTINGS, DEFAULT_RULE_TEXT } from "../logic/ai";
import type { MicrophoneResult, VoiceHealthStatus } from "../logic/setup";
import { DEFAULT_HEADER_TEXT, short_status_text, status_reset_delay } from "../logic/status";
import { DEFAULT_AUDIO_PREFERENCES } from "../types";
import type { AiSettings, AudioInputDevice, AudioPreferences, UsagePeriod, UsageSummary } from "../types";

export type DialogName = "microphone" | "usage" | "rule" | "info";

export interface SettingsState {
  hasApiKey: boolean;
  voiceHealthStatus: VoiceHealthStatus;
  apiKeyValid: boolean;
  microphoneResult: MicrophoneResult | null;
  fieldText: string;
  loadedText: string;
  keyShown: boolean;
  keyMark: boolean;
  microphoneMark: boolean;
  hotkey: string;
  hotkeyConflict: boolean;
  audio: AudioPreferences;
  devices: AudioInputDevice[];
  /** The device list has been read at least once. */
  devicesListed: boolean;
  autostart: boolean;
  startupHidden: boolean;
  moreOpen: boolean;
  message: string;
  /** The cause behind the header's message (tooltip and accessible label), "" when none. */
  messageDetail: string;
  /** The cause of a key check that reached no verdict (network, TLS, timeout, service error). */
  keyCheckCause: string | null;
  level: number;
  testing: boolean;
  aiSettings: AiSettings;
  ruleText: string;
  appVersion: string;
  dialog: DialogName | null;
  usagePeriod: UsagePeriod;
  usageSummary: UsageSummary | null;
  usageLoading: boolean;
  updateRunning: boolean;
  updateText: string | null;
  /** The cause of a failed update check while its result shows. */
  updateCause: string | null;
}

export const INITIAL_SETTINGS_STATE: SettingsState = {
  hasApiKey: false,
  voiceHealthStatus: "pending_validation",
  apiKeyValid: false,
  microphoneResult: null,
  fieldText: "",
  loadedText: "",
  keyShown: false,
  keyMark: false,
  microphoneMark: false,
  hotkey: "right_alt",
  hotkeyConflict: false,
  audio: DEFAULT_AUDIO_PREFERENCES,
  devices: [],
  devicesListed: false,
  autostart: false,
  startupHidden: false,
  moreOpen: false,
  message: DEFAULT_HEADER_TEXT,
  messageDetail: "",
  keyCheckCause: null,
  level: 0,
  testing: false,
  aiSettings: DEFAULT_AI_SETTINGS,
  ruleText: DEFAULT_RULE_TEXT,
  appVersion: "",
  dialog: null,
  usagePeriod: "today",
  usageSummary: null,
  usageLoading: false,
  updateRunning: false,
  updateText: null,
  updateCause: null,
};

export interface StatusMessageOptions {
  autoReset?: boolean;
  durationMs?: number;
  resetTo?: string;
  /** The cause shown in the header's tooltip and accessible label while the message shows. */
  detail?: string;
}

const MARK_MS = 2000;
export const ignore = () => undefined;

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export class SettingsStore {
  state: SettingsState = INITIAL_SETTINGS_STATE;
  /** Called when the key field should take the focus. */
  focusKeyField: () => void = ignore;
  /** Changes apply only between mount and dispose. */
  alive = false;

  private subscribers = new Set<() => void>();
  private timers = new Map<string, number>();

  subscribe = (callback: () => void) => {
    this.subscribers.add(callback);
    return () => this.subscribers.delete(callback);
  };

  getState = () => this.state;

  set(patch: Partial<SettingsState>) {
    if (!this.alive) return;
    this.state = { ...this.state, ...patch };
    this.subscribers.forEach((callback) => callback());
  }

  startTimer(kind: string, delay: number, run: () => void) {
    this.cancelTimer(kind);
    this.timers.set(
      kind,
      window.setTimeout(() => {
        this.timers.delete(kind);
        run();
      }, delay),
    );
  }

  cancelTimer(kind: string) {
    const handle = this.timers.get(kind);
    if (handle !== undefined) window.clearTimeout(handle);
    this.timers.delete(kind);
  }

  cancelAllTimers() {
    this.timers.forEach((handle) => window.clearTimeout(handle));
    this.timers.clear();
  }

  showStatusMessage(text: string, options: StatusMessageOptions = {}) {
    this.cancelTimer("message");
    this.set({ message: short_status_text(text), messageDetail: options.detail ?? "" });
    if (options.autoReset === false) return;
    const delay = status_reset_delay(text, options.durationMs);
    this.startTimer("message", delay, () =>
      this.set({ message: options.resetTo ?? DEFAULT_HEADER_TEXT, messageDetail: "" }),
    );
  }

  markKeyField() {
    this.set({ keyMark: true });
    this.startTimer("keyMark", MARK_MS, () => this.set({ keyMark: false }));
  }

  markMicrophone() {
    this.set({ microphoneMark: true });
    this.startTimer("microphoneMark", MARK_MS, () => this.set({ microphoneMark: false }));
  }
}
