import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, emit, fitSettingsWindow, openView, screenshot, setAnswer, useBrowser, waitForCall } from "./harness.mjs";
import { noKey, readyAnswers } from "./fixtures.mjs";

const env = useBrowser();

const headerText = (page) => page.locator(".settings-status-text").textContent();
const tones = async (page) => (await calls(page, "sync_voice_health_status")).map((call) => call.args.status);

describe("settings view", () => {
  it("mounts with its loads and subscriptions and reaches the ready state", async () => {
    const { page, problems, context } = await openView(env.browser, env.base, "settings", readyAnswers());
    await page.locator(".status-badge--good").waitFor();
    assert.equal(await headerText(page), "Kestrova");
    const sent = new Set((await calls(page)).map((call) => call.cmd));
    for (const cmd of [
      "get_secret_status",
      "get_secret_value_for_edit",
      "validate_asr_api_key",
      "plugin:autostart|is_enabled",
      "get_startup_hidden_panel",
      "get_audio_preferences",
      "list_audio_input_devices",
      "get_ai_settings",
      "plugin:app|version",
      "get_hotkey",
      "voice_input_get_status",
      "resize_settings_window",
    ]) {
      assert.ok(sent.has(cmd), `${cmd} was not called`);
    }
    for (const never of ["preview_indicator", "export_paste_diagnostics", "microphone_test_start"]) {
      assert.ok(!sent.has(never), `${never} must not be called`);
    }
    assert.deepEqual((await calls(page, "get_secret_status"))[0].args, { name: "asr_api_key" });
    assert.deepEqual(await tones(page), ["neutral", "good"]);
    assert.equal(await page.locator(".settings-secret-input-field").inputValue(), "sk-test-123");
    assert.equal(await page.locator(".settings-secret-input-field").getAttribute("type"), "password");
    assert.equal(await page.locator(".settings-audio-picker-label").textContent(), "自动检测（Built-in Microphone）");

    // Each subscription reacts.
    await emit(page, "indicator-status", { phase: "pasted", message: "已粘贴", rawText: "a", finalText: "a", failureKind: null });
    await page.waitForFunction(() => document.querySelector(".settings-status-text").textContent === "已粘贴");
    // The level moves the header dot only while a microphone test runs; outside one it changes no
    // style at all (each change of a style property costs the web view memory it keeps).
    await emit(page, "voice-input-volume", 0.5);
    await page.waitForTimeout(100);
    assert.equal(await page.locator(".settings-status-control").getAttribute("style"), null);
    assert.equal(await page.locator(".status-dot").getAttribute("style"), null);
    await emit(page, "setup-required", "请先测试麦克风");
    await page.locator(".settings-more-panel.open").waitFor();
    await waitForCall(page, "microphone_test_start");
    await page.locator(".settings-status-control.testing").waitFor();
    await emit(page, "voice-input-volume", 0.04);  // below what ends the test as heard
    await page.waitForFunction(() => document.querySelector(".status-dot").style.transform === "scale(1.026)");

    const height = (await calls(page, "resize_settings_window")).at(-1).args.height;
    assert.ok(Number.isInteger(height) && height > 100, `height ${height}`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("takes screenshots closed and with the more panel open", async () => {
    const { page, problems, context } = await openView(env.browser, env.base, "settings", readyAnswers());
    await page.locator(".status-badge--good").waitFor();
    await page.waitForTimeout(100);
    await fitSettingsWindow(page);
    const closed = await screenshot(page, "settings-closed");
    assert.ok(closed.height >= 150 && closed.height < 240, `closed height ${closed.height}`);
    assert.ok(closed.colours > 8, "closed screenshot looks blank");

    await page.getByRole("button", { name: "更多设置" }).click();
    assert.equal(await page.getByRole("button", { name: "更多设置" }).getAttribute("aria-expanded"), "true");
    await page.waitForTimeout(400);
    await fitSettingsWindow(page);
    const open = await screenshot(page, "settings-more-open");
    assert.ok(open.height > closed.height + 100, `open height ${open.height}`);
    assert.ok(open.colours > 8, "open screenshot looks blank");
    for (const label of ["设置触发键", "麦克风", "交互声音", "开机启动", "启动后隐藏面板"]) {
      assert.ok(await page.getByText(label, { exact: true }).isVisible(), label);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("saves a new key, skips an unchanged one and clears an emptied one", async () => {
    const { page, problems, context } = await openView(env.browser, env.base, "settings", noKey());
    await page.waitForFunction(() => document.querySelector(".settings-status-text").textContent === "请填写 API Key");
    const field = page.getByLabel("Qwen API Key", { exact: true });
    assert.equal(await page.locator(".settings-secret-toggle").count(), 0);

    await setAnswer(page, "get_secret_status", { value: { exists: true, masked: "sk-n****999" } });
    await setAnswer(page, "get_secret_value_for_edit", { value: "sk-new-999" });
    await field.fill("  sk-new-999 ");
    await page.getByRole("button", { name: "显示 Qwen API Key" }).click();
    assert.equal(await field.getAttribute("type"), "text");
    assert.ok(await field.evaluate((element) => element === document.activeElement), "toggle took the focus");
    await field.press("Enter");
    const saved = await waitForCall(page, "set_secret");
    assert.deepEqual(saved[0].args, { name: "asr_api_key", value: "sk-new-999" });
    await waitForCall(page, "validate_asr_api_key");
    await page.locator(".status-badge--good").waitFor();
    assert.equal(await field.getAttribute("type"), "password");
    assert.equal(await field.inputValue(), "sk-new-999");

    // Only surrounding blanks differ: nothing is saved or checked again.
    const checks = (await calls(page, "validate_asr_api_key")).length;
    await field.fill(" sk-new-999  ");
    await field.press("Escape");
    await page.waitForTimeout(100);
    assert.equal((await calls(page, "set_secret")).length, 1);
    assert.equal((await calls(page, "validate_asr_api_key")).length, checks);

    await setAnswer(page, "get_secret_status", { value: { exists: false, masked: "" } });
    await field.fill("");
    await field.press("Enter");
    const cleared = await waitForCall(page, "clear_secret");
    assert.deepEqual(cleared[0].args, { name: "asr_api_key" });
    await page.waitForFunction(() => document.querySelector(".settings-status-text").textContent === "Key 已清空");
    await page.waitForFunction(() => document.querySelector(".settings-status-text").textContent === "请填写 API Key", null, {
      timeout: 4000,
    });
    assert.equal((await tones(page)).at(-1), "neutral");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("marks a rejected key", async () => {
    const answers = readyAnswers({
      validate_asr_api_key: { value: { ok: false, message: "Qwen API Key 无效，请重新填写", microphoneOk: true, microphoneReady: false } },
    });
    const { page, problems, context } = await openView(env.browser, env.base, "settings", answers);
    await page.locator(".settings-secret-input.needs-attention").waitFor();
    assert.equal(await headerText(page), "API Key 无效");
    assert.ok(await page.locator(".status-badge--bad").isVisible());
    assert.deepEqual(await tones(page), ["neutral", "bad"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("records a hotkey, refuses a taken one and toggles on its release", async () => {
    const { page, problems, context } = await openView(env.browser, env.base, "settings", readyAnswers());
    await page.locator(".status-badge--good").waitFor();
    await page.getByRole("button", { name: "更多设置" }).click();
    const capture = page.getByRole("button", { name: "点击录制快捷键" });
    assert.equal(await capture.textContent(), "Right-Alt");

    await capture.click();
    assert.equal(await capture.textContent(), "按下新的快捷键");
    await page.keyboard.down("Control");
    assert.equal(await capture.textContent(), "按下新的快捷键");
    await page.keyboard.up("Control");
    await page.keyboard.press("Escape");
    assert.equal(await capture.textContent(), "Right-Alt");
    assert.equal((await calls(page, "test_hotkey_conflict")).length, 0);

    await setAnswer(page, "set_hotkey", { value: "ctrl+shift+k" });
    await capture.click();
    await page.keyboard.press("Control+Shift+K");
    const tested = await waitForCall(page, "test_hotkey_conflict");
    assert.deepEqual(tested[0].args, { value: "ctrl+shift+k" });
    const set = await waitForCall(page, "set_hotkey");
    assert.deepEqual(set[0].args, { value: "ctrl+shift+k" });
    await page.waitForFunction(() => document.querySelector(".settings-shortcut-capture").textContent === "Ctrl-Shift-K");
    // The release that ended the recording does not toggle voice input.
    assert.equal((await calls(page, "voice_input_toggle")).length, 0);

    // Releasing the hotkey elsewhere in the window toggles voice input.
    await page.locator(".settings-status-text").click();
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.down("K");
    await page.keyboard.up("K");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    await waitForCall(page, "voice_input_toggle");
    assert.equal((await calls(page, "voice_input_toggle")).length, 1);

    // A taken hotkey shows the conflict with the new label and stores nothing.
    await setAnswer(page, "test_hotkey_conflict", { value: true });
    await capture.click();
    await page.keyboard.press("Alt+F8");
    await page.locator(".settings-shortcut-capture.conflict").waitFor();
    assert.equal(await capture.textContent(), "Alt-F8");
    assert.equal(await headerText(page), "快捷键占用");
    assert.equal((await calls(page, "set_hotkey")).length, 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("flips the system switches back when they fail", async () => {
    const answers = readyAnswers({
      "plugin:autostart|enable": { error: "access denied" },
      set_startup_hidden_panel: { value: true },
      set_audio_preferences: { value: { inputDeviceName: null, interactionSoundEnabled: true } },
    });
    const { page, problems, context } = await openView(env.browser, env.base, "settings", answers);
    await page.locator(".status-badge--good").waitFor();
    await page.getByRole("button", { name: "更多设置" }).click();
    await page.getByRole("button", { name: "开启开机启动" }).click();
    await page.getByRole("button", { name: "开启开机启动" }).waitFor();
    assert.equal(await headerText(page), "检测失败");
    await page.getByRole("button", { name: "开启启动后隐藏面板" }).click();
    await page.getByRole("button", { name: "关闭启动后隐藏面板" }).waitFor();
    assert.deepEqual((await calls(page, "set_startup_hidden_panel"))[0].args, { enabled: true });
    await page.getByRole("button", { name: "开启交互声音" }).click();
    await page.getByRole("button", { name: "关闭交互声音" }).waitFor();
    assert.deepEqual((await calls(page, "set_audio_preferences"))[0].args, {
      preferences: { inputDeviceName: null, interactionSoundEnabled: true },
    });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
