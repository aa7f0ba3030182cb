// Failures that are not the user's: the page names their real cause and sends nobody the wrong way.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, emit, openView, setAnswer, useBrowser, waitForCall } from "./harness.mjs";
import { readyAnswers } from "./fixtures.mjs";

const env = useBrowser();

const headerText = (page) => page.locator(".settings-status-text").textContent();
const waitForHeader = (page, text) =>
  page.waitForFunction((t) => document.querySelector(".settings-status-text")?.textContent === t, text);
const header = (page) => page.locator(".settings-status-control");
const tones = async (page) => (await calls(page, "sync_voice_health_status")).map((c) => c.args.status);

async function readySettings(answers = readyAnswers()) {
  const view = await openView(env.browser, env.base, "settings", answers);
  await view.page.locator(".status-badge--good").waitFor();
  return view;
}

/** The settings page of a machine whose key check answers `value`. */
const settingsWhoseCheckAnswers = (value) =>
  openView(env.browser, env.base, "settings", readyAnswers({ validate_asr_api_key: { value } }));

const failed = (message, failureKind) => ({ phase: "failed", message, rawText: "", finalText: "", failureKind });

describe("statuses that name the real cause", () => {
  it("shows a failure of the service as such, with its cause, and keeps the microphone good", async () => {
    const cases = [
      ["语音识别失败: HTTP 500: {\"error\":{\"message\":\"internal\"}}", "HTTP 500"],
      ["语音识别失败: ASR request failed: Could not connect to server", "Could not connect to server"],
      ["语音识别失败: ASR request failed: SSL peer certificate or SSH remote key was not OK", "SSL peer certificate or SSH remote key was not OK"],
    ];
    for (const [message, cause] of cases) {
      const { page, problems, context } = await readySettings();
      await emit(page, "indicator-status", failed(message, "general"));
      await waitForHeader(page, "识别失败");
      assert.equal(await header(page).getAttribute("title"), cause, message);
      assert.equal(await header(page).getAttribute("aria-label"), `识别失败：${cause}`, message);
      await page.getByRole("button", { name: `识别失败：${cause}` }).waitFor();
      // Neither the microphone nor the key is blamed: the tone stays good and no test starts.
      assert.equal(await page.locator(".status-badge--good").count(), 1, message);
      assert.equal(await page.locator(".settings-secret-input.needs-attention").count(), 0, message);
      assert.equal((await calls(page, "microphone_test_start")).length, 0, message);
      assert.ok(!(await tones(page)).some((t) => t !== "good" && t !== "neutral"), message);
      // Once the message has gone, the header says ready again, not "没有声音".
      await waitForHeader(page, "Kestrova");
      assert.equal(await header(page).getAttribute("title"), null);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  it("keeps the microphone rule for a silent recording", async () => {
    const { page, problems, context } = await readySettings();
    await emit(page, "indicator-status", failed("没有录到有效语音", "silent"));
    await page.locator(".status-badge--attention").waitFor();
    await waitForHeader(page, "没有声音");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows a key check without a verdict as a failed check, not an invalid key, and checks again", async () => {
    const { page, problems, context } = await settingsWhoseCheckAnswers({
      ok: false,
      message: "API Key 检测失败: API key validation request failed: Could not connect to server",
      microphoneOk: true,
      microphoneReady: false,
    });
    await page.locator(".status-badge--bad").waitFor();
    assert.equal(await headerText(page), "检测失败");
    assert.equal(await header(page).getAttribute("title"), "Could not connect to server");
    // After the message: the state's own title and detail, never "API Key 无效".
    await page.waitForTimeout(3700);
    assert.equal(await headerText(page), "检测失败");
    assert.equal(await page.locator(".status-badge").getAttribute("aria-label"), "API Key 未能检测：Could not connect to server");
    assert.equal(await page.locator(".settings-secret-input.needs-attention").count(), 0);
    // The refused start says the check failed.
    await emit(page, "setup-required", "API Key 检测失败，请重新检测");
    await waitForHeader(page, "检测失败");
    assert.equal(await page.locator(".settings-secret-input.needs-attention").count(), 0);
    // The header's action checks again; a check that passes makes it ready.
    await setAnswer(page, "validate_asr_api_key", {
      value: { ok: true, message: "API Key 检测通过", microphoneOk: true, microphoneReady: true },
    });
    await page.locator(".settings-status-control.actionable").click();
    await waitForCall(page, "validate_asr_api_key", 2);
    await page.locator(".status-badge--good").waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("still marks the key invalid when the provider refuses it", async () => {
    const { page, problems, context } = await settingsWhoseCheckAnswers({
      ok: false,
      message: "Qwen API Key 无效，请重新填写",
      microphoneOk: true,
      microphoneReady: false,
    });
    await page.locator(".settings-secret-input.needs-attention").waitFor();
    await waitForHeader(page, "API Key 无效");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("says a missing microphone is a microphone error and shows the chosen device as missing", async () => {
    const answers = readyAnswers({
      get_audio_preferences: { value: { inputDeviceName: "USB Headset", interactionSoundEnabled: false } },
    });
    const { page, problems, context } = await readySettings(answers);
    await setAnswer(page, "list_audio_input_devices", {
      value: [{ id: "1", name: "Built-in Microphone", isDefault: true }],
    });
    await emit(page, "setup-required", "failed to start microphone: the device is gone");
    await waitForHeader(page, "麦克风错误");
    assert.equal(await header(page).getAttribute("title"), "the device is gone");
    await page.locator(".status-badge--bad").waitFor();
    await page.locator(".settings-more-panel.open").waitFor();
    await page.locator(".settings-audio-picker-label", { hasText: "USB Headset（未连接）" }).waitFor();
    // The same for a recording that broke off.
    await emit(page, "indicator-status", failed("microphone stream ended unexpectedly", "general"));
    await waitForHeader(page, "麦克风错误");
    await page.waitForTimeout(3700);
    assert.equal(await headerText(page), "麦克风错误");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("names the cause of a failed update check and gives the button every result as its name", async () => {
    const { page, problems, context } = await readySettings(
      readyAnswers({ check_latest_release: { error: "release request failed: Could not resolve host" } }),
    );
    await page.getByRole("button", { name: "更多设置" }).click();
    await page.getByRole("button", { name: "使用说明和隐私说明" }).click();
    const button = page.locator(".settings-info-update-button");
    assert.equal(await button.getAttribute("aria-label"), "检查更新");
    await button.click();
    await page.getByRole("button", { name: "检查失败：Could not resolve host" }).waitFor();
    assert.equal(await button.getAttribute("title"), "检查失败：Could not resolve host");
    assert.equal(await page.locator(".settings-info-update-status").textContent(), "检查失败");
    await page.getByRole("button", { name: "检查更新" }).waitFor();
    assert.equal(await button.getAttribute("title"), null);

    await setAnswer(page, "check_latest_release", { value: { ok: true, version: "0.1.0" } });
    await button.click();
    await page.getByRole("button", { name: "已是最新版" }).waitFor();
    await page.getByRole("button", { name: "检查更新" }).waitFor();
    await setAnswer(page, "check_latest_release", { value: { ok: true, version: "0.2.0" } });
    await button.click();
    await page.getByRole("button", { name: "发现新版本" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("reports a combination another program holds and never waits without an end", async () => {
    const { page, problems, context } = await openView(
      env.browser,
      env.base,
      "settings",
      readyAnswers({ get_hotkey: { value: "ctrl+shift+k" } }),
      { clock: true },
    );
    await page.locator(".status-badge--good").waitFor();
    await page.getByRole("button", { name: "更多设置" }).click();
    const capture = page.getByRole("button", { name: "点击录制快捷键" });
    await capture.click();
    assert.equal(await capture.textContent(), "按下新的快捷键");
    // Only the modifiers arrive: the key itself went to the program that holds the combination.
    await page.keyboard.down("Control");
    await page.keyboard.down("Alt");
    await page.keyboard.up("Alt");
    await page.keyboard.up("Control");
    await page.locator(".settings-shortcut-capture.conflict").waitFor();
    assert.equal(await capture.textContent(), "Ctrl-Shift-K");
    await waitForHeader(page, "快捷键占用");
    assert.equal((await calls(page, "set_hotkey")).length, 0);

    // Nothing at all arrives: the recorder gives up after its time limit.
    await capture.click();
    assert.equal(await capture.textContent(), "按下新的快捷键");
    await page.clock.fastForward(10_500);
    await page.waitForFunction(
      () => document.querySelector(".settings-shortcut-capture")?.textContent === "Ctrl-Shift-K",
    );
    assert.equal((await calls(page, "set_hotkey")).length, 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
