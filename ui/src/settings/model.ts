// State and behaviour of the settings window, kept apart from rendering so every
// asynchronous sequence reads the current state rather than a stale render. The key field and the
// microphone test are flows of their own; this model runs the rest and all three share one store.
import { listen, shell } from "../bridge";
import { commands } from "../commands";
import { normalize_ai_settings, rule_text_from, rule_to_store, DEFAULT_RULE_TEXT } from "../logic/ai";
import { key_to_hotkey, normalize_hotkey_for_match } from "../logic/hotkey";
import type { HotkeyKeyEvent } from "../logic/hotkey";
import { settings_level } from "../logic/microphone";
import { update_check_text, update_failure_cause } from "../logic/release";
import { is_failed_paste } from "../logic/setup";
import { failure_cause, is_microphone_fault } from "../logic/status";
import { isBlank, trimText } from "../logic/text";
import { audio_preferences_of } from "../types";
import type { AiSettings, UsagePeriod, VoiceInputStatus } from "../types";
import { KeyFieldFlow } from "./key_field";
import { MicrophoneTestFlow } from "./microphone_test";
import { SettingsStore, errorText, ignore } from "./store";
import type { SettingsState, StatusMessageOptions } from "./store";

export { INITIAL_SETTINGS_STATE, errorText } from "./store";
export type { DialogName, SettingsState, StatusMessageOptions } from "./store";

const UPDATE_TEXT_MS = 2000;

export class SettingsModel {
  private store = new SettingsStore();
  private microphone: MicrophoneTestFlow = new MicrophoneTestFlow(this.store, () => this.keyField.keyRejectedByNative());
  private keyField: KeyFieldFlow = new KeyFieldFlow(this.store, (options) => this.microphone.beginMicrophoneTest(options));
  private unlisteners: (() => void)[] = [];

  get state(): SettingsState {
    return this.store.state;
  }

  /** Called when the key field should take the focus. */
  get focusKeyField(): () => void {
    return this.store.focusKeyField;
  }

  set focusKeyField(focus: () => void) {
    this.store.focusKeyField = focus;
  }

  subscribe = (callback: () => void) => this.store.subscribe(callback);

  getState = () => this.store.state;

  private set(patch: Partial<SettingsState>) {
    this.store.set(patch);
  }

  // ---- lifecycle -------------------------------------------------------

  mount() {
    this.store.alive = true;
    this.keyField.loadApiKeyField().then((hasKey) => {
      if (hasKey) this.keyField.runKeyCheck(true);
    });
    shell.autostartIsEnabled().then((on) => this.set({ autostart: on === true }), ignore);
    commands.get_startup_hidden_panel().then((on) => this.set({ startupHidden: on === true }), ignore);
    this.microphone.loadAudio();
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
    this.store.cancelAllTimers();
    this.store.alive = false;
    this.microphone.dispose();
  }

  // ---- header message --------------------------------------------------

  showStatusMessage(text: string, options: StatusMessageOptions = {}) {
    this.store.showStatusMessage(text, options);
  }

  private markKeyField() {
    this.store.markKeyField();
  }

  private markMicrophone() {
    this.store.markMicrophone();
  }

  // ---- key field (its own flow) ----------------------------------------

  typeKey(text: string) {
    this.keyField.typeKey(text);
  }

  toggleKeyShown() {
    this.keyField.toggleKeyShown();
  }

  saveApiKeyField() {
    return this.keyField.saveApiKeyField();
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
      if (!trimText(message).includes("API Key")) this.microphone.beginMicrophoneTest({ automatic: true });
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
    this.microphone.loadAudio();
  }

  onVolume(payload: unknown) {
    const level = settings_level(payload);
    this.set({ level });
    this.microphone.onLevel(level);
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
    else if (action === "validate_api_key") this.keyField.runKeyCheck(false);
    else if (action === "start_microphone_test") this.microphone.beginMicrophoneTest();
  }

  // ---- microphone test (its own flow) ---------------------------------

  beginMicrophoneTest(options: { automatic?: boolean; source?: "microphone_dialog" } = {}) {
    return this.microphone.beginMicrophoneTest(options);
  }

  // ---- dialogs ---------------------------------------------------------

  openMicrophoneDialog() {
    this.microphone.openMicrophoneDialog();
  }

  chooseDevice(name: string | null) {
    return this.microphone.chooseDevice(name);
  }

  closeMicrophoneDialog() {
    return this.microphone.closeMicrophoneDialog();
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
    this.store.cancelTimer("updateText");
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
    this.store.startTimer("updateText", UPDATE_TEXT_MS, () => this.set({ updateText: null, updateCause: null }));
  }
}
