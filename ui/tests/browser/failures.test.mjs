// Native calls that answer with an error: each view absorbs them as its own rules say.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, openView, setAnswer, useBrowser, waitForCall } from "./harness.mjs";
import { noKey, readyAnswers } from "./fixtures.mjs";

const env = useBrowser();

const headerText = (page) => page.locator(".settings-status-text").textContent();
const waitForHeader = (page, text) =>
  page.waitForFunction((t) => document.querySelector(".settings-status-text")?.textContent === t, text);

async function readySettings(answers) {
  const view = await openView(env.browser, env.base, "settings", answers);
  await view.page.locator(".status-badge--good").waitFor();
  return view;
}

async function openMore(page) {
  await page.getByRole("button", { name: "更多设置" }).click();
  await page.locator(".settings-more-panel.open").waitFor();
}

describe("failed native calls", () => {
  it("marks the key when the key check itself fails, and checks again from the header", async () => {
    const { page, problems, context } = await openView(
      env.browser,
      env.base,
      "settings",
      readyAnswers({ validate_asr_api_key: { error: "failed to read API key: keyring locked" } }),
    );
    await page.locator(".settings-secret-input.needs-attention").waitFor();
    await page.locator(".status-badge--bad").waitFor();
    assert.equal(await headerText(page), "检测失败");
    await waitForHeader(page, "API Key 无效");
    await setAnswer(page, "validate_asr_api_key", {
      value: { ok: true, message: "", microphoneOk: true, microphoneReady: true },
    });
    await page.locator(".settings-status-control.actionable").click();
    await waitForCall(page, "validate_asr_api_key", 2);
    await page.locator(".status-badge--good").waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("stops silently when the key cannot be stored or cleared", async () => {
    const answers = noKey();
    answers.set_secret = { error: "failed to store API key: keyring locked" };
    const first = await openView(env.browser, env.base, "settings", answers);
    await waitForHeader(first.page, "请填写 API Key");
    const field = first.page.getByLabel("Qwen API Key", { exact: true });
    await field.fill("sk-new-1");
    await field.press("Enter");
    await waitForCall(first.page, "set_secret");
    await first.page.waitForTimeout(100);
    assert.equal((await calls(first.page, "validate_asr_api_key")).length, 0);
    assert.equal((await calls(first.page, "get_secret_status")).length, 1);
    assert.equal(await headerText(first.page), "请填写 API Key");
    assert.equal(await field.inputValue(), "sk-new-1");
    assert.deepEqual(first.problems, []);
    await first.context.close();

    const second = await readySettings(readyAnswers({ clear_secret: { error: "failed to delete API key: keyring locked" } }));
    const stored = second.page.getByLabel("Qwen API Key", { exact: true });
    await stored.fill("");
    await stored.press("Enter");
    await waitForCall(second.page, "clear_secret");
    await second.page.locator(".status-badge--good").waitFor();
    assert.equal(await headerText(second.page), "Kestrova");
    assert.equal((await calls(second.page, "get_secret_status")).length, 1);
    assert.deepEqual(second.problems, []);
    await second.context.close();
  });

  it("shows a hotkey that cannot be tested or stored as taken", async () => {
    const { page, problems, context } = await readySettings(
      readyAnswers({ test_hotkey_conflict: { error: "failed to register shortcut" } }),
    );
    await openMore(page);
    const capture = page.getByRole("button", { name: "点击录制快捷键" });
    await capture.click();
    await page.keyboard.press("Control+Shift+K");
    await page.locator(".settings-shortcut-capture.conflict").waitFor();
    assert.equal(await capture.textContent(), "Ctrl-Shift-K");
    assert.equal(await headerText(page), "快捷键占用");
    assert.equal((await calls(page, "set_hotkey")).length, 0);

    await setAnswer(page, "test_hotkey_conflict", { value: false });
    await setAnswer(page, "set_hotkey", { error: "failed to save hotkey: disk full" });
    await capture.click();
    await page.keyboard.press("F8");
    await waitForCall(page, "set_hotkey");
    await page.locator(".settings-shortcut-capture.conflict").waitFor();
    assert.equal(await capture.textContent(), "F8");
    assert.equal(await headerText(page), "快捷键占用");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("flips the start-hidden switch back and names the failure", async () => {
    const { page, problems, context } = await readySettings(
      readyAnswers({ set_startup_hidden_panel: { error: "failed to save preferences: disk full" } }),
    );
    await openMore(page);
    await page.getByRole("button", { name: "开启启动后隐藏面板" }).click();
    await waitForCall(page, "set_startup_hidden_panel");
    await page.getByRole("button", { name: "开启启动后隐藏面板" }).waitFor();
    assert.equal(await page.locator(".settings-startup-hidden-row .settings-switch.active").count(), 0);
    assert.equal(await headerText(page), "检测失败");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps the device choice and the running test when the device cannot be saved", async () => {
    const { page, problems, context } = await readySettings(
      readyAnswers({ set_audio_preferences: { error: "failed to save preferences: disk full" } }),
    );
    await openMore(page);
    await page.locator(".settings-audio-picker-button").click();
    const dialog = page.getByRole("dialog", { name: "麦克风" });
    await waitForCall(page, "microphone_test_start");
    await waitForHeader(page, "听你说话");
    await dialog.locator(".settings-microphone-option").nth(2).click();
    await waitForCall(page, "set_audio_preferences");
    await page.waitForTimeout(100);
    assert.equal(
      await dialog.locator(".settings-microphone-option.active .settings-microphone-option-name").textContent(),
      "自动检测（Built-in Microphone）",
    );
    assert.equal((await calls(page, "microphone_test_stop")).length, 0);
    assert.equal((await calls(page, "microphone_test_start")).length, 1);
    assert.equal(await headerText(page), "听你说话");
    assert.ok(await page.locator(".status-badge--good").isVisible());
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("leaves the polish model as it was when the switch cannot be saved", async () => {
    const { page, problems, context } = await readySettings(
      readyAnswers({ set_ai_settings: { error: "failed to save preferences: disk full" } }),
    );
    await openMore(page);
    await page.getByRole("button", { name: "使用说明和隐私说明" }).click();
    await page.getByRole("button", { name: "编辑输出规则" }).click();
    const toggle = page.getByRole("button", { name: "切换整理模型" });
    await toggle.click();
    await waitForCall(page, "set_ai_settings");
    await page.waitForTimeout(100);
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
    assert.equal(await toggle.getAttribute("data-tooltip"), "质量优先");
    assert.equal(await headerText(page), "Kestrova");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
