// State and behaviour of the settings window, kept apart from rendering so every
// asynchronous sequence reads the current state rather than a stale render.
import { listen, shell } from "../bridge";
import { commands } from "../commands";
import { DEFAULT_AI_SETTINGS, normalize_ai_settings, rule_text_from, rule_to_store, DEFAULT_RULE_TEXT } from "../logic/ai";
import { key_to_hotkey, normalize_hotkey_for_match } from "../logic/hotkey";
import type { HotkeyKeyEvent } from "../logic/hotkey";
import {
  DETECTION_THRESHOLD,
  MICROPHONE_RESULT_TEXT,
  TEST_TIME_LIMIT_MS,
  microphone_result,
  settings_level,
} from "../logic/microphone";
import { update_check_text, update_failure_cause } from "../logic/release";
import { is_failed_paste, voice_health_from } from "../logic/setup";
import type { MicrophoneResult, VoiceHealthStatus } from "../logic/setup";
import {
  DEFAULT_HEADER_TEXT,
  failure_cause,
  is_microphone_fault,
  short_status_text,
  status_reset_delay,
} from "../logic/status";
import { isBlank, trimText } from "../logic/text";
import { DEFAULT_AUDIO_PREFERENCES, audio_preferences_of } from "../types";
import type {
  AiSettings,
  ApiKeyCheckResult,
  AudioInputDevice,
  AudioPreferences,
  UsagePeriod,
  UsageSummary,
  VoiceInputStatus,
} from "../types";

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
const UPDATE_TEXT_MS = 2000;
const LISTENING_TEXT = "听你说话";
/** The lead of the key check's answer when the check reached no verdict. */
const KEY_CHECK_FAILED = "API Key 检测失败: ";
const ignore = () => undefined;

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}


export class SettingsModel {
  state: SettingsState = INITIAL_SETTINGS_STATE;
  /** Called when the key field should take the focus. */
  focusKeyField: () => void = ignore;

  private subscribers = new Set<() => void>();
  private timers = new Map<string, number>();
  private unlisteners: (() => void)[] = [];
  private alive = false;
  private test = { active: false, heard: false, reported: false, peak: 0, ending: false };
  /** Numbers the key checks: only the answer to the latest one applies. */
  private keyCheckSerial = 0;
  /** The readiness from before the key field was edited, until the field is left. */
  private beforeEdit: Pick<SettingsState, "voiceHealthStatus" | "apiKeyValid" | "microphoneResult"> | null = null;

  subscribe = (callback: () => void) => {
    this.subscribers.add(callback);
    return () => this.subscribers.delete(callback);
  };

  getState = () => this.state;

  private set(patch: Partial<SettingsState>) {
    if (!this.alive) return;
    this.state = { ...this.state, ...patch };
    this.subscribers.forEach((callback) => callback());
  }

  private startTimer(kind: string, delay: number, run: () => void) {
    this.cancelTimer(kind);
    this.timers.set(
      kind,
      window.setTimeout(() => {
        this.timers.delete(kind);
        run();
      }, delay),
    );
  }

  private cancelTimer(kind: string) {
    const handle = this.timers.get(kind);
    if (handle !== undefined) window.clearTimeout(handle);
    this.timers.delete(kind);
  }

  // ---- lifecycle -------------------------------------------------------

  mount() {
    this.alive = true;
    this.loadApiKeyField().then((hasKey) => {
      if (hasKey) this.runKeyCheck(true);
    });
    shell.autostartIsEnabled().then((on) => this.set({ autostart: on === true }), ignore);
    commands.get_startup_hidden_panel().then((on) => this.set({ startupHidden: on === true }), ignore);
    this.loadAudio();
    commands.get_ai_settings()
      .then(normalize_ai_settings, () => normalize_ai_settings(null))
      .then((settings) => this.set({ aiSettings: settings, ruleText: rule_text_from(settings.customRule) }));
    shell.appVersion().then((version) => this.set({ appVersion: typeof version === "string" ? version : "" }), ignore);
    commands.get_hotkey().then((hotkey) => {
      if (typeof hotkey === "string") this.set({ hotkey });
    }, ignore);
    commands.voice_input_get_status().then((status) => {
      if (status?.phase === "pasted" || status?.phase === "copied") this.set({ voiceHealthStatus: "active" });
      else if (status?.phase === "failed" && !is_failed_paste(status)) this.set({ voiceHealthStatus: "fail" });
    }, ignore);
    this.unlisteners = [
      listen<string>("setup-required", (message) => this.onSetupRequired(typeof message === "string" ? message : "")),
      listen<VoiceInputStatus>("indicator-status", (status) => this.onIndicatorStatus(status)),
      listen("voice-input-volume", (payload) => this.onVolume(payload)),
      listen("usage-stats-updated", () => {
        if (this.state.dialog === "usage") this.loadUsage();
      }),
    ];
  }

  dispose() {
    this.unlisteners.forEach((unlisten) => unlisten());
    this.unlisteners = [];
    this.timers.forEach((handle) => window.clearTimeout(handle));
    this.timers.clear();
    this.test = { active: false, heard: false, reported: false, peak: 0, ending: false };
    this.alive = false;
    commands.microphone_test_stop().catch(ignore);
  }

  private loadAudio() {
    commands.get_audio_preferences()
      .then(audio_preferences_of, () => DEFAULT_AUDIO_PREFERENCES)
      .then(async (audio) => {
        const devices = await commands.list_audio_input_devices().then(
          (list) => (Array.isArray(list) ? list : []),
          () => [],
        );
        this.set({ audio, devices, devicesListed: true });
      });
  }

  // ---- header message --------------------------------------------------

  showStatusMessage(text: string, options: StatusMessageOptions = {}) {
    this.cancelTimer("message");
    this.set({ message: short_status_text(text), messageDetail: options.detail ?? "" });
    if (options.autoReset === false) return;
    const delay = status_reset_delay(text, options.durationMs);
    this.startTimer("message", delay, () =>
      this.set({ message: options.resetTo ?? DEFAULT_HEADER_TEXT, messageDetail: "" }),
    );
  }

  private markKeyField() {
    this.set({ keyMark: true });
    this.startTimer("keyMark", MARK_MS, () => this.set({ keyMark: false }));
  }

  private markMicrophone() {
    this.set({ microphoneMark: true });
    this.startTimer("microphoneMark", MARK_MS, () => this.set({ microphoneMark: false }));
  }

  // ---- key field -------------------------------------------------------

  async loadApiKeyField(): Promise<boolean> {
    const status = await commands.get_secret_status({ name: "asr_api_key" }).catch(
      () => ({ exists: false, masked: "" }),
    );
    const exists = status?.exists === true;
    this.set({ hasApiKey: exists });
    if (!exists) {
      this.set({
        fieldText: "",
        loadedText: "",
        keyShown: false,
        apiKeyValid: false,
        microphoneResult: null,
        voiceHealthStatus: "pending",
      });
      return false;
    }
    const value = await commands.get_secret_value_for_edit({ name: "asr_api_key" }).catch(() => "");
    const text = typeof value === "string" ? value : "";
    this.set({ fieldText: text, loadedText: text });
    return true;
  }

  async runKeyCheck(silent: boolean) {
    const serial = ++this.keyCheckSerial;
    this.set({ voiceHealthStatus: "pending_validation", keyCheckCause: null });
    if (!silent) this.showStatusMessage("API Key 检测中");
    let result: ApiKeyCheckResult;
    try {
      result = await commands.validate_asr_api_key();
    } catch (error) {
      if (serial !== this.keyCheckSerial) return;
      console.error("API key check failed:", errorText(error));
      this.keyCheckFailed("API Key 检测失败");
      return;
    }
    // The checks run on the native workers and may answer out of order.
    if (serial !== this.keyCheckSerial) return;
    if (result?.ok !== true && typeof result?.message === "string" && result.message.startsWith(KEY_CHECK_FAILED)) {
      this.keyCheckUnverified(failure_cause(result.message.slice(KEY_CHECK_FAILED.length)));
      return;
    }
    if (result?.ok !== true) {
      this.keyCheckFailed(typeof result?.message === "string" && result.message !== "" ? result.message : "API Key 检测失败");
      return;
    }
    const microphoneResult: MicrophoneResult | null = result.microphoneReady ? "received" : null;
    this.set({
      apiKeyValid: true,
      microphoneResult,
      voiceHealthStatus: voice_health_from(this.state.hasApiKey, true, microphoneResult),
    });
    if (result.microphoneReady) {
      if (!silent) this.showStatusMessage("API Key 检测通过");
    } else if (result.microphoneOk) {
      this.set({ moreOpen: true, microphoneResult: null });
      if (!silent) this.beginMicrophoneTest({ automatic: true });
    } else if (!silent) {
      this.showStatusMessage("无麦克风");
      this.set({ moreOpen: true, microphoneResult: "device_error", voiceHealthStatus: "fail" });
      this.markMicrophone();
    }
  }

  /** The check reached no verdict: the key is not known to be valid, but nothing says it is wrong. */
  private keyCheckUnverified(cause: string) {
    this.set({ apiKeyValid: false, microphoneResult: null, voiceHealthStatus: "fail", keyCheckCause: cause });
    this.showStatusMessage("API Key 检测失败", { detail: cause });
  }

  private keyCheckFailed(message: string) {
    this.set({ apiKeyValid: false, microphoneResult: null, voiceHealthStatus: "fail", keyCheckCause: null });
    this.showStatusMessage(message);
    this.markKeyField();
  }

  typeKey(text: string) {
    if (this.beforeEdit === null) {
      const { voiceHealthStatus, apiKeyValid, microphoneResult } = this.state;
      this.beforeEdit = { voiceHealthStatus, apiKeyValid, microphoneResult };
    }
    this.set({
      fieldText: text,
      voiceHealthStatus: "pending_validation",
      apiKeyValid: false,
      microphoneResult: null,
      ...(isBlank(text) ? { keyShown: false } : {}),
    });
  }

  toggleKeyShown() {
    this.set({ keyShown: !this.state.keyShown });
  }

  async saveApiKeyField() {
    this.set({ keyShown: false });
    const before = this.beforeEdit;
    this.beforeEdit = null;
    const typed = trimText(this.state.fieldText);
    if (typed === trimText(this.state.loadedText)) {
      this.restoreBeforeEdit(before);
      return;
    }
    if (typed === "") {
      try {
        await commands.clear_secret({ name: "asr_api_key" });
      } catch {
        this.restoreBeforeEdit(before);
        return;
      }
      this.set({
        hasApiKey: false,
        fieldText: "",
        loadedText: "",
        apiKeyValid: false,
        microphoneResult: null,
        voiceHealthStatus: "pending",
      });
      this.showStatusMessage("API Key 已清空");
      return;
    }
    try {
      await commands.set_secret({ name: "asr_api_key", value: typed });
    } catch {
      this.restoreBeforeEdit(before);
      return;
    }
    await this.loadApiKeyField();
    this.set({ apiKeyValid: false, microphoneResult: null, voiceHealthStatus: "pending_validation" });
    await this.runKeyCheck(false);
  }

  /** An edit that stored nothing (unchanged, or its save failed) gives back the readiness that
   * typing set aside, unless something else (a check, a voice input) changed it meanwhile. */
  private restoreBeforeEdit(before: typeof this.beforeEdit) {
    const { voiceHealthStatus, apiKeyValid, microphoneResult } = this.state;
    if (before && voiceHealthStatus === "pending_validation" && !apiKeyValid && microphoneResult === null)
      this.set(before);
  }

  // ---- native events ---------------------------------------------------

  onSetupRequired(message: string) {
    const withoutKey = !this.state.hasApiKey && isBlank(this.state.fieldText);
    // A start refused after a check that reached no verdict: the key is not known to be wrong.
    if (!withoutKey && message.startsWith("API Key 检测失败")) {
      this.showStatusMessage(message, { detail: this.state.keyCheckCause ?? "" });
      return;
    }
    if (!withoutKey && is_microphone_fault(message) && !message.includes("麦克风")) {
      this.microphoneDeviceFault(message);
      return;
    }
    const aboutKey = message.includes("API Key");
    if (withoutKey || aboutKey) {
      this.set({ apiKeyValid: false, microphoneResult: null });
      this.markKeyField();
    }
    if (withoutKey) {
      this.showStatusMessage("请填写 API Key");
      this.focusKeyField();
      return;
    }
    this.showStatusMessage(message);
    if (aboutKey) this.focusKeyField();
    if (message.includes("麦克风")) {
      this.set({ microphoneResult: null, moreOpen: true });
      this.markMicrophone();
      if (!trimText(message).includes("API Key")) this.beginMicrophoneTest({ automatic: true });
    }
  }

  onIndicatorStatus(status: VoiceInputStatus) {
    if (!status || typeof status !== "object") return;
    const message = typeof status.message === "string" ? status.message : "";
    const failed = status.phase === "failed" && !is_failed_paste(status);
    const kind = status.failureKind;
    const aboutKey = failed && (kind === "api_key" || message.includes("API Key"));
    const device = failed && kind === "general" && is_microphone_fault(message) && !message.includes("麦克风");
    const silent =
      failed && (kind === "silent" || message.includes("麦克风") || (kind !== "general" && message.includes("语音")));
    // A failure of the service (an HTTP error, no connection) says nothing about the key or the
    // microphone: the next hotkey records as usual.
    const service = failed && !aboutKey && !device && !silent;
    if (status.phase === "pasted" || status.phase === "copied") {
      this.set({ voiceHealthStatus: "active", apiKeyValid: true, microphoneResult: "received", keyCheckCause: null });
    } else if (failed && !service) {
      this.set({ voiceHealthStatus: "fail" });
    }
    if (device) {
      this.microphoneDeviceFault(message);
      return;
    }
    if (message !== "" && status.phase !== "recording")
      this.showStatusMessage(message, service ? { detail: failure_cause(message) } : {});
    if (aboutKey) {
      this.set({ apiKeyValid: false, microphoneResult: null });
      this.markKeyField();
    } else if (silent) {
      this.set({ apiKeyValid: true, microphoneResult: "no_sound" });
      this.markMicrophone();
    }
  }

  /** The microphone could not record (gone, broken): its error, and the device list read again so
   * that the picker shows a chosen device that is no longer there. */
  private microphoneDeviceFault(message: string) {
    this.set({ microphoneResult: "device_error", voiceHealthStatus: "fail", moreOpen: true });
    this.markMicrophone();
    this.showStatusMessage("麦克风错误", { detail: failure_cause(message) });
    this.loadAudio();
  }

  onVolume(payload: unknown) {
    const level = settings_level(payload);
    this.set({ level });
    if (!this.test.active) return;
    this.test.peak = Math.max(this.test.peak, level);
    if (!this.test.heard && level >= DETECTION_THRESHOLD) {
      this.test.heard = true;
      if (this.state.dialog === "microphone") this.reportHeardInDialog();
      else this.endMicrophoneTest({ reportResult: true });
    }
  }

  // ---- hotkey ----------------------------------------------------------

  /** A combination whose key went to another program: only its modifiers reached the page. */
  hotkeyTakenElsewhere() {
    this.set({ hotkeyConflict: true });
    this.showStatusMessage("快捷键占用");
  }

  async applyHotkey(value: string) {
    this.set({ hotkey: value, hotkeyConflict: false });
    const taken = await commands.test_hotkey_conflict({ value }).then(
      (answer) => answer !== false,
      () => true,
    );
    if (taken) {
      this.set({ hotkeyConflict: true });
      this.showStatusMessage("快捷键占用");
      return;
    }
    try {
      const stored = await commands.set_hotkey({ value });
      this.set({ hotkey: typeof stored === "string" ? stored : value });
    } catch {
      this.set({ hotkeyConflict: true });
      this.showStatusMessage("快捷键占用");
    }
  }

  /** A key release in the window: the current hotkey toggles voice input. Returns whether it was used. */
  handleHotkeyRelease(event: HotkeyKeyEvent): boolean {
    const pressed = key_to_hotkey(event);
    if (!pressed || pressed !== normalize_hotkey_for_match(this.state.hotkey)) return false;
    commands.voice_input_toggle().catch((error) =>
      this.showStatusMessage(typeof error === "string" ? error : "语音输入启动失败"),
    );
    return true;
  }

  // ---- switches --------------------------------------------------------

  async toggleSound() {
    const preferences = { ...this.state.audio, interactionSoundEnabled: !this.state.audio.interactionSoundEnabled };
    try {
      const stored = await commands.set_audio_preferences({ preferences });
      this.set({ audio: audio_preferences_of(stored) });
    } catch {
      // the switch keeps its state
    }
  }

  async toggleAutostart() {
    const previous = this.state.autostart;
    const on = !previous;
    this.set({ autostart: on });
    try {
      await (on ? shell.autostartEnable() : shell.autostartDisable());
      const enabled = await shell.autostartIsEnabled();
      this.set({ autostart: enabled === true });
    } catch (error) {
      this.set({ autostart: previous });
      this.showStatusMessage(`开机启动设置失败：${errorText(error)}`);
    }
  }

  async toggleStartupHidden() {
    const previous = this.state.startupHidden;
    this.set({ startupHidden: !previous });
    try {
      const stored = await commands.set_startup_hidden_panel({ enabled: !previous });
      this.set({ startupHidden: stored === true });
    } catch (error) {
      this.set({ startupHidden: previous });
      this.showStatusMessage(`隐藏面板设置失败：${errorText(error)}`);
    }
  }

  toggleMore() {
    this.set({ moreOpen: !this.state.moreOpen });
  }

  headerAction(action: string) {
    if (this.state.testing) return;
    if (action === "focus_api_key") this.focusKeyField();
    else if (action === "validate_api_key") this.runKeyCheck(false);
    else if (action === "start_microphone_test") this.beginMicrophoneTest();
  }

  // ---- microphone test -------------------------------------------------

  async beginMicrophoneTest(options: { automatic?: boolean; source?: "microphone_dialog" } = {}) {
    if (this.test.active) return;
    this.test = { active: true, heard: false, reported: false, peak: 0, ending: false };
    this.set({ level: 0, microphoneResult: null, testing: true });
    const test = this.test;
    try {
      await commands.microphone_test_start();
    } catch (error) {
      if (this.test === test) this.test.active = false;
      this.set({
        testing: false,
        microphoneResult: "device_error",
        voiceHealthStatus: voice_health_from(this.state.hasApiKey, this.state.apiKeyValid, "device_error"),
      });
      this.showStatusMessage(errorText(error));
      this.markMicrophone();
      return;
    }
    if (this.test !== test || !test.active) return;
    if (options.automatic) this.markMicrophone();
    this.showStatusMessage(LISTENING_TEXT, { autoReset: false });
    if (options.source !== "microphone_dialog") {
      this.startTimer("testLimit", TEST_TIME_LIMIT_MS, () => this.endMicrophoneTest({ reportResult: true }));
    }
  }

  async endMicrophoneTest(options: { reportResult?: boolean; resetTitle?: boolean } = {}) {
    if (this.test.ending) return;
    const test = this.test;
    test.ending = true;
    this.cancelTimer("testLimit");
    test.active = false;
    await commands.microphone_test_stop().catch(ignore);
    this.set({ testing: false, level: 0 });
    if (!options.reportResult) {
      if (options.resetTitle !== false) {
        this.cancelTimer("message");
        this.set({ message: DEFAULT_HEADER_TEXT });
      }
    } else {
      const result = microphone_result(test.heard, test.peak);
      this.set({ microphoneResult: result });
      const valid = await commands.report_microphone_test_result({ heard: result === "received" }).then(
        (answer) => answer === true,
        () => false,
      );
      if (valid) {
        this.set({ apiKeyValid: true, voiceHealthStatus: voice_health_from(true, true, result) });
        this.showStatusMessage(MICROPHONE_RESULT_TEXT[result]);
      } else if (result === "received") {
        this.keyRejectedByNative();
      } else {
        this.set({ apiKeyValid: true, voiceHealthStatus: voice_health_from(this.state.hasApiKey, true, result) });
        this.showStatusMessage(MICROPHONE_RESULT_TEXT[result], { durationMs: 2500, resetTo: "再次测试" });
        this.markMicrophone();
      }
    }
    test.ending = false;
  }

  private keyRejectedByNative() {
    this.set({ apiKeyValid: false, voiceHealthStatus: voice_health_from(this.state.hasApiKey, false) });
    this.showStatusMessage(this.state.hasApiKey ? "API Key 检测失败" : "请填写 API Key");
    this.markKeyField();
  }

  private async reportHeardInDialog() {
    if (this.test.reported) return;
    this.test.reported = true;
    this.set({ microphoneResult: "received" });
    const valid = await commands.report_microphone_test_result({ heard: true }).then(
      (answer) => answer === true,
      () => false,
    );
    if (valid) {
      this.set({ apiKeyValid: true, voiceHealthStatus: "active" });
      this.showStatusMessage("已就绪");
    } else {
      this.keyRejectedByNative();
    }
  }

  private async restartDialogTest() {
    this.test.reported = false;
    if (this.test.active || this.state.testing) await this.endMicrophoneTest({ resetTitle: false });
    await this.beginMicrophoneTest({ source: "microphone_dialog" });
  }

  // ---- dialogs ---------------------------------------------------------

  openMicrophoneDialog() {
    this.loadAudio();
    this.set({ dialog: "microphone" });
    this.restartDialogTest();
  }

  async chooseDevice(name: string | null) {
    const current = this.state.audio.inputDeviceName;
    const differs = name !== current;
    const preferences = { ...this.state.audio, inputDeviceName: name };
    let stored: unknown;
    try {
      stored = await commands.set_audio_preferences({ preferences });
    } catch {
      return;
    }
    this.set({ audio: audio_preferences_of(stored) });
    if (differs) {
      this.set({
        voiceHealthStatus: voice_health_from(this.state.hasApiKey, this.state.apiKeyValid, null),
        microphoneResult: null,
      });
    }
    await this.restartDialogTest();
  }

  async closeMicrophoneDialog() {
    this.set({ dialog: null });
    await this.endMicrophoneTest({ resetTitle: false });
    // A dialog test that heard nothing would otherwise leave "listening" in the header.
    if (this.state.message === LISTENING_TEXT) this.set({ message: DEFAULT_HEADER_TEXT });
  }

  openUsage() {
    this.set({ dialog: "usage" });
    this.loadUsage();
  }

  selectUsagePeriod(period: UsagePeriod) {
    this.set({ usagePeriod: period });
    this.loadUsage();
  }

  async loadUsage() {
    const period = this.state.usagePeriod;
    this.set({ usageLoading: true });
    const summary = await commands.get_usage_summary({ period }).then(
      (value) => (value && typeof value === "object" ? value : null),
      () => null,
    );
    this.set({ usageSummary: summary, usageLoading: false });
  }

  openDialog(dialog: "usage" | "rule" | "info" | null) {
    if (dialog === "usage") this.openUsage();
    else this.set({ dialog });
  }

  setRuleText(text: string) {
    this.set({ ruleText: text });
  }

  restoreDefaultRule() {
    this.set({ ruleText: DEFAULT_RULE_TEXT });
  }

  private async saveAiSettings(patch: Partial<AiSettings>): Promise<AiSettings> {
    const settings = normalize_ai_settings({
      ...this.state.aiSettings,
      ...patch,
      customRule: rule_to_store(this.state.ruleText),
    });
    const stored = normalize_ai_settings(await commands.set_ai_settings({ settings }));
    this.set({ aiSettings: stored });
    return stored;
  }

  async closeRuleDialog() {
    this.set({ dialog: null });
    try {
      await this.saveAiSettings({});
    } catch {
      this.showStatusMessage("输出规则保存失败");
    }
  }

  async togglePolishModel() {
    const polishModel = this.state.aiSettings.polishModel === "qwen-flash" ? "qwen-plus" : "qwen-flash";
    try {
      const stored = await this.saveAiSettings({ polishModel });
      this.showStatusMessage(stored.polishModel === "qwen-flash" ? "已切换到省钱优先" : "已切换到质量优先");
    } catch {
      // the toggle keeps the stored model
    }
  }

  async checkUpdate() {
    if (this.state.updateRunning) return;
    this.cancelTimer("updateText");
    this.set({ updateRunning: true, updateText: "检查中" });
    let failure = "";
    const release = await commands.check_latest_release().catch((error) => {
      failure = errorText(error);
      return null;
    });
    const appVersion = this.state.appVersion;
    const text = update_check_text(release, appVersion);
    this.set({
      updateRunning: false,
      updateText: text,
      updateCause: text === "检查失败" ? update_failure_cause(release, failure) : null,
    });
    this.startTimer("updateText", UPDATE_TEXT_MS, () => this.set({ updateText: null, updateCause: null }));
  }
}
