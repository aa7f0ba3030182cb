// The key field: loading the stored key, the key check, typing and saving, and giving back the
// readiness an edit set aside.
import { commands } from "../commands";
import type { MicrophoneResult } from "../logic/setup";
import { voice_health_from } from "../logic/setup";
import { failure_cause } from "../logic/status";
import { isBlank, trimText } from "../logic/text";
import type { ApiKeyCheckResult } from "../types";
import { errorText } from "./store";
import type { SettingsState, SettingsStore } from "./store";

/** The lead of the key check's answer when the check reached no verdict. */
const KEY_CHECK_FAILED = "API Key 检测失败: ";

export class KeyFieldFlow {
  /** Numbers the key checks: only the answer to the latest one applies. */
  private keyCheckSerial = 0;
  /** The readiness from before the key field was edited, until the field is left. */
  private beforeEdit: Pick<SettingsState, "voiceHealthStatus" | "apiKeyValid" | "microphoneResult"> | null = null;

  constructor(
    private readonly store: SettingsStore,
    /** Starts the microphone test a passed key check asks for. */
    private readonly startMicrophoneTest: (options: { automatic: true }) => void,
  ) {}

  async loadApiKeyField(): Promise<boolean> {
    const status = await commands.get_secret_status({ name: "asr_api_key" }).catch(
      () => ({ exists: false, masked: "" }),
    );
    const exists = status?.exists === true;
    this.store.set({ hasApiKey: exists });
    if (!exists) {
      this.store.set({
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
    this.store.set({ fieldText: text, loadedText: text });
    return true;
  }

  async runKeyCheck(silent: boolean) {
    const serial = ++this.keyCheckSerial;
    this.store.set({ voiceHealthStatus: "pending_validation", keyCheckCause: null });
    if (!silent) this.store.showStatusMessage("API Key 检测中");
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
    this.store.set({
      apiKeyValid: true,
      microphoneResult,
      voiceHealthStatus: voice_health_from(this.store.state.hasApiKey, true, microphoneResult),
    });
    if (result.microphoneReady) {
      if (!silent) this.store.showStatusMessage("API Key 检测通过");
    } else if (result.microphoneOk) {
      this.store.set({ moreOpen: true, microphoneResult: null });
      if (!silent) this.startMicrophoneTest({ automatic: true });
    } else if (!silent) {
      this.store.showStatusMessage("无麦克风");
      this.store.set({ moreOpen: true, microphoneResult: "device_error", voiceHealthStatus: "fail" });
      this.store.markMicrophone();
    }
  }

  /** The check reached no verdict: the key is not known to be valid, but nothing says it is wrong. */
  private keyCheckUnverified(cause: string) {
    this.store.set({ apiKeyValid: false, microphoneResult: null, voiceHealthStatus: "fail", keyCheckCause: cause });
    this.store.showStatusMessage("API Key 检测失败", { detail: cause });
  }

  private keyCheckFailed(message: string) {
    this.store.set({ apiKeyValid: false, microphoneResult: null, voiceHealthStatus: "fail", keyCheckCause: null });
    this.store.showStatusMessage(message);
    this.store.markKeyField();
  }

  typeKey(text: string) {
    if (this.beforeEdit === null) {
      const { voiceHealthStatus, apiKeyValid, microphoneResult } = this.store.state;
      this.beforeEdit = { voiceHealthStatus, apiKeyValid, microphoneResult };
    }
    this.store.set({
      fieldText: text,
      voiceHealthStatus: "pending_validation",
      apiKeyValid: false,
      microphoneResult: null,
      ...(isBlank(text) ? { keyShown: false } : {}),
    });
  }

  toggleKeyShown() {
    this.store.set({ keyShown: !this.store.state.keyShown });
  }

  async saveApiKeyField() {
    this.store.set({ keyShown: false });
    const before = this.beforeEdit;
    this.beforeEdit = null;
    const typed = trimText(this.store.state.fieldText);
    if (typed === trimText(this.store.state.loadedText)) {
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
      this.store.set({
        hasApiKey: false,
        fieldText: "",
        loadedText: "",
        apiKeyValid: false,
        microphoneResult: null,
        voiceHealthStatus: "pending",
      });
      this.store.showStatusMessage("API Key 已清空");
      return;
    }
    try {
      await commands.set_secret({ name: "asr_api_key", value: typed });
    } catch {
      this.restoreBeforeEdit(before);
      return;
    }
    await this.loadApiKeyField();
    this.store.set({ apiKeyValid: false, microphoneResult: null, voiceHealthStatus: "pending_validation" });
    await this.runKeyCheck(false);
  }

  /** An edit that stored nothing (unchanged, or its save failed) gives back the readiness that
   * typing set aside, unless something else (a check, a voice input) changed it meanwhile. */
  private restoreBeforeEdit(before: typeof this.beforeEdit) {
    const { voiceHealthStatus, apiKeyValid, microphoneResult } = this.store.state;
    if (before && voiceHealthStatus === "pending_validation" && !apiKeyValid && microphoneResult === null)
      this.store.set(before);
  }

  /** The native side refused a microphone result: the key is not valid after all. */
  keyRejectedByNative() {
    this.store.set({ apiKeyValid: false, voiceHealthStatus: voice_health_from(this.store.state.hasApiKey, false) });
    this.store.showStatusMessage(this.store.state.hasApiKey ? "API Key 检测失败" : "请填写 API Key");
    this.store.markKeyField();
  }
}
