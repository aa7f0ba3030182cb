// The microphone test, from the header or in the microphone dialog, and the device list the
// dialog picks from.
import { commands } from "../commands";
import { DETECTION_THRESHOLD, MICROPHONE_RESULT_TEXT, TEST_TIME_LIMIT_MS, microphone_result } from "../logic/microphone";
import { voice_health_from } from "../logic/setup";
import { DEFAULT_HEADER_TEXT } from "../logic/status";
import { DEFAULT_AUDIO_PREFERENCES, audio_preferences_of } from "../types";
import { errorText, ignore } from "./store";
import type { SettingsStore } from "./store";

const LISTENING_TEXT = "听你说话";
const idle = () => ({ active: false, heard: false, reported: false, peak: 0, ending: false });

export class MicrophoneTestFlow {
  private test = idle();

  constructor(
    private readonly store: SettingsStore,
    /** The native side refused the result of a test that heard the microphone. */
    private readonly keyRejected: () => void,
  ) {}

  /** A level reading: a running test that hears enough ends (or, in the dialog, reports). */
  onLevel(level: number) {
    if (!this.test.active) return;
    this.test.peak = Math.max(this.test.peak, level);
    if (!this.test.heard && level >= DETECTION_THRESHOLD) {
      this.test.heard = true;
      if (this.store.state.dialog === "microphone") this.reportHeardInDialog();
      else this.endMicrophoneTest({ reportResult: true });
    }
  }

  /** After the store stopped taking changes: the test is forgotten and the recorder stopped. */
  dispose() {
    this.test = idle();
    commands.microphone_test_stop().catch(ignore);
  }

  /** Reads the audio preferences and the device list again. */
  loadAudio() {
    commands.get_audio_preferences()
      .then(audio_preferences_of, () => DEFAULT_AUDIO_PREFERENCES)
      .then(async (audio) => {
        const devices = await commands.list_audio_input_devices().then(
          (list) => (Array.isArray(list) ? list : []),
          () => [],
        );
        this.store.set({ audio, devices, devicesListed: true });
      });
  }

  async beginMicrophoneTest(options: { automatic?: boolean; source?: "microphone_dialog" } = {}) {
    if (this.test.active) return;
    this.test = { ...idle(), active: true };
    this.store.set({ level: 0, microphoneResult: null, testing: true });
    const test = this.test;
    try {
      await commands.microphone_test_start();
    } catch (error) {
      if (this.test === test) this.test.active = false;
      this.store.set({
        testing: false,
        microphoneResult: "device_error",
        voiceHealthStatus: voice_health_from(this.store.state.hasApiKey, this.store.state.apiKeyValid, "device_error"),
      });
      this.store.showStatusMessage(errorText(error));
      this.store.markMicrophone();
      return;
    }
    if (this.test !== test || !test.active) return;
    if (options.automatic) this.store.markMicrophone();
    this.store.showStatusMessage(LISTENING_TEXT, { autoReset: false });
    if (options.source !== "microphone_dialog") {
      this.store.startTimer("testLimit", TEST_TIME_LIMIT_MS, () => this.endMicrophoneTest({ reportResult: true }));
    }
  }

  async endMicrophoneTest(options: { reportResult?: boolean; resetTitle?: boolean } = {}) {
    if (this.test.ending) return;
    const test = this.test;
    test.ending = true;
    this.store.cancelTimer("testLimit");
    test.active = false;
    await commands.microphone_test_stop().catch(ignore);
    this.store.set({ testing: false, level: 0 });
    if (!options.reportResult) {
      if (options.resetTitle !== false) {
        this.store.cancelTimer("message");
        this.store.set({ message: DEFAULT_HEADER_TEXT });
      }
    } else {
      const result = microphone_result(test.heard, test.peak);
      this.store.set({ microphoneResult: result });
      const valid = await commands.report_microphone_test_result({ heard: result === "received" }).then(
        (answer) => answer === true,
        () => false,
      );
      if (valid) {
        this.store.set({ apiKeyValid: true, voiceHealthStatus: voice_health_from(true, true, result) });
        this.store.showStatusMessage(MICROPHONE_RESULT_TEXT[result]);
      } else if (result === "received") {
        this.keyRejected();
      } else {
        this.store.set({ apiKeyValid: true, voiceHealthStatus: voice_health_from(this.store.state.hasApiKey, true, result) });
        this.store.showStatusMessage(MICROPHONE_RESULT_TEXT[result], { durationMs: 2500, resetTo: "再次测试" });
        this.store.markMicrophone();
      }
    }
    test.ending = false;
  }

  private async reportHeardInDialog() {
    if (this.test.reported) return;
    this.test.reported = true;
    this.store.set({ microphoneResult: "received" });
    const valid = await commands.report_microphone_test_result({ heard: true }).then(
      (answer) => answer === true,
      () => false,
    );
    if (valid) {
      this.store.set({ apiKeyValid: true, voiceHealthStatus: "active" });
      this.store.showStatusMessage("已就绪");
    } else {
      this.keyRejected();
    }
  }

  private async restartDialogTest() {
    this.test.reported = false;
    if (this.test.active || this.store.state.testing) await this.endMicrophoneTest({ resetTitle: false });
    await this.beginMicrophoneTest({ source: "microphone_dialog" });
  }

  openMicrophoneDialog() {
    this.loadAudio();
    this.store.set({ dialog: "microphone" });
    this.restartDialogTest();
  }

  async chooseDevice(name: string | null) {
    const current = this.store.state.audio.inputDeviceName;
    const differs = name !== current;
    const preferences = { ...this.store.state.audio, inputDeviceName: name };
    let stored: unknown;
    try {
      stored = await commands.set_audio_preferences({ preferences });
    } catch {
      return;
    }
    this.store.set({ audio: audio_preferences_of(stored) });
    if (differs) {
      this.store.set({
        voiceHealthStatus: voice_health_from(this.store.state.hasApiKey, this.store.state.apiKeyValid, null),
        microphoneResult: null,
      });
    }
    await this.restartDialogTest();
  }

  async closeMicrophoneDialog() {
    this.store.set({ dialog: null });
    await this.endMicrophoneTest({ resetTitle: false });
    // A dialog test that heard nothing would otherwise leave "listening" in the header.
    if (this.store.state.message === LISTENING_TEXT) this.store.set({ message: DEFAULT_HEADER_TEXT });
  }
}
