import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, emit, openMoreSettings, openView, screenshot, setAnswer, useBrowser, waitForCall } from "./harness.mjs";
import { DEFAULT_RULE, readyAnswers, SUMMARY } from "./fixtures.mjs";

const env = useBrowser();

const readySettings = (answers = readyAnswers()) => openMoreSettings(env.browser, env.base, answers);

const headerText = (page) => page.locator(".settings-status-text").textContent();

async function shoot(page, name) {
  const shot = await screenshot(page, name);
  assert.ok(shot.width === 354 && shot.height >= 150, `${name}: ${shot.width}x${shot.height}`);
  assert.ok(shot.colours > 8, `${name} looks blank`);
}

describe("settings dialogs", () => {
  it("runs the microphone dialog's live test and device choice", async () => {
    const answers = readyAnswers({
      set_audio_preferences: { value: { inputDeviceName: "USB Headset", interactionSoundEnabled: false } },
    });
    const { page, problems, context } = await readySettings(answers);
    await page.locator(".settings-audio-picker-button").click();
    const dialog = page.getByRole("dialog", { name: "麦克风" });
    await dialog.waitFor();
    await waitForCall(page, "microphone_test_start");
    await page.waitForFunction(() => document.querySelector(".settings-status-text").textContent === "听你说话");
    assert.ok(await page.locator(".settings-status-control.testing").isVisible());
    const options = dialog.locator(".settings-microphone-option");
    assert.equal(await options.count(), 3);
    assert.deepEqual(await options.locator(".settings-microphone-option-name").allTextContents(), [
      "自动检测（Built-in Microphone）",
      "Built-in Microphone",
      "USB Headset",
    ]);
    assert.deepEqual(await options.locator(".settings-microphone-option-hint").allTextContents(), [
      "使用系统默认麦克风",
      "系统默认麦克风",
      "输入设备",
    ]);
    assert.equal(await dialog.locator(".settings-microphone-option.active").count(), 1);

    await emit(page, "voice-input-volume", 0.01);
    await page.waitForFunction(() => document.querySelectorAll(".settings-microphone-level-bar.active").length === 1);
    await emit(page, "voice-input-volume", { level: 0.3 });
    const reported = await waitForCall(page, "report_microphone_test_result");
    assert.deepEqual(reported[0].args, { heard: true });
    await page.waitForFunction(() => document.querySelector(".settings-status-text").textContent === "已就绪");
    assert.equal(await page.locator(".settings-microphone-level-bar.active").count(), 3);
    // The dialog test keeps running and reports only once.
    await emit(page, "voice-input-volume", 0.61);
    await page.waitForFunction(() => document.querySelectorAll(".settings-microphone-level-bar.active").length === 5);
    assert.equal((await calls(page, "report_microphone_test_result")).length, 1);
    assert.equal((await calls(page, "microphone_test_stop")).length, 0);
    await shoot(page, "dialog-microphone");

    await options.nth(2).click();
    const saved = await waitForCall(page, "set_audio_preferences");
    assert.deepEqual(saved[0].args, { preferences: { inputDeviceName: "USB Headset", interactionSoundEnabled: false } });
    await waitForCall(page, "microphone_test_stop");
    await waitForCall(page, "microphone_test_start", 2);
    await page.waitForFunction(() => document.querySelector(".settings-microphone-option.active .settings-microphone-option-name").textContent === "USB Headset");

    await dialog.getByRole("button", { name: "关闭麦克风选择" }).click();
    await waitForCall(page, "microphone_test_stop", 2);
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.equal(await page.locator(".settings-audio-picker-label").textContent(), "USB Headset");
    assert.equal((await calls(page, "report_microphone_test_result")).length, 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("reports a refused microphone start as a device error", async () => {
    const answers = readyAnswers({
      validate_asr_api_key: { value: { ok: true, message: "", microphoneOk: true, microphoneReady: false } },
      microphone_test_start: { error: "麦克风被占用" },
    });
    const view = await openView(env.browser, env.base, "settings", answers);
    const { page, problems, context } = view;
    await page.waitForFunction(() => document.querySelector(".settings-status-text").textContent === "请测试麦克风");
    await page.locator(".settings-status-control").click();
    await waitForCall(page, "microphone_test_start");
    await page.locator(".status-badge--bad").waitFor();
    assert.equal(await headerText(page), "无麦克风");
    assert.ok(await page.locator(".settings-status-control.attention").isVisible());
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows usage totals and reloads them", async () => {
    const { page, problems, context } = await readySettings();
    await page.getByRole("button", { name: "用量统计" }).click();
    const dialog = page.getByRole("dialog", { name: "用量统计" });
    await dialog.locator(".settings-usage-panel").waitFor();
    assert.deepEqual((await calls(page, "get_usage_summary"))[0].args, { period: "today" });
    assert.equal(await dialog.locator(".settings-usage-total-value").textContent(), "¥1.51");
    assert.equal(await dialog.locator(".settings-usage-total-label").textContent(), "今日估算费用");
    assert.deepEqual(await dialog.locator(".settings-usage-metric-value").allTextContents(), ["1.5 分钟", "4,321 字", "12,345 次"]);
    assert.deepEqual(await dialog.locator(".settings-usage-cost-amount").allTextContents(), ["¥0.0123", "¥1.50"]);
    assert.equal(
      await dialog.locator(".settings-usage-calls").getAttribute("aria-label"),
      "调用次数，12,345 次，PLUS 12,000 · FLASH 345",
    );
    await shoot(page, "dialog-usage");

    await setAnswer(page, "get_usage_summary", { value: { ...SUMMARY, period: "month", totalCostCny: 0.5 } });
    await dialog.getByRole("tab", { name: "本月" }).click();
    await page.waitForFunction(() => document.querySelector(".settings-usage-total-value").textContent === "¥0.5000");
    assert.deepEqual((await calls(page, "get_usage_summary"))[1].args, { period: "month" });
    assert.ok(await dialog.locator(".settings-usage-tabs.month").isVisible());

    await setAnswer(page, "get_usage_summary", { error: "usage events directory is unavailable" });
    await emit(page, "usage-stats-updated", null);
    await dialog.getByText("暂无记录").waitFor();
    assert.deepEqual((await calls(page, "get_usage_summary"))[2].args, { period: "month" });

    // A press outside the usage box does nothing.
    await page.mouse.click(5, 5);
    assert.equal(await dialog.count(), 1);
    await dialog.getByRole("button", { name: "关闭用量统计" }).click();
    assert.equal(await page.getByRole("dialog").count(), 0);
    await emit(page, "usage-stats-updated", null);
    await page.waitForTimeout(50);
    assert.equal((await calls(page, "get_usage_summary")).length, 3);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("checks for updates in the information dialog and edits the output rule", async () => {
    const answers = readyAnswers({
      set_ai_settings: { value: { polishModel: "qwen-flash", customRule: "" } },
    });
    const { page, problems, context } = await readySettings(answers);
    await page.getByRole("button", { name: "使用说明和隐私说明" }).click();
    const info = page.getByRole("dialog", { name: "使用说明" });
    await info.waitFor();
    assert.equal(await info.locator(".settings-info-version-label").textContent(), "v0.1.0");
    assert.equal(await info.locator(".settings-info-line").count(), 4);
    await shoot(page, "dialog-info");
    await info.getByRole("button", { name: "检查更新" }).click();
    await page.waitForFunction(() => document.querySelector(".settings-info-update-status").textContent === "发现新版本");
    await page.waitForFunction(() => document.querySelector(".settings-info-update-status").textContent === "检查更新", null, {
      timeout: 4000,
    });
    await setAnswer(page, "check_latest_release", { value: { ok: true, version: "v0.1.0" } });
    await info.getByRole("button", { name: "检查更新" }).click();
    await page.waitForFunction(() => document.querySelector(".settings-info-update-status").textContent === "已是最新版");

    await info.getByRole("button", { name: "编辑输出规则" }).click();
    const rule = page.getByRole("dialog", { name: "输出规则" });
    await rule.waitFor();
    assert.equal(await info.count(), 0);
    const area = rule.getByLabel("输出规则", { exact: true });
    assert.equal(await area.inputValue(), DEFAULT_RULE);
    const toggle = rule.getByRole("button", { name: "切换整理模型" });
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
    assert.equal(await toggle.getAttribute("data-tooltip"), "质量优先");
    await shoot(page, "dialog-rule");

    await toggle.click();
    const switched = await waitForCall(page, "set_ai_settings");
    assert.equal(switched[0].args.settings.polishModel, "qwen-flash");
    assert.equal(switched[0].args.settings.customRule, "");
    assert.equal(switched[0].args.settings.reuseAsrKeyForPolish, true);
    await page.waitForFunction(() => document.querySelector(".settings-polish-toggle").getAttribute("aria-pressed") === "true");
    assert.equal(await headerText(page), "已切换到省钱优先");

    await area.fill("只输出英文");
    await rule.getByRole("button", { name: "关闭输出规则" }).click();
    const closed = await waitForCall(page, "set_ai_settings", 2);
    assert.equal(closed[1].args.settings.customRule, "只输出英文");
    assert.equal(await page.getByRole("dialog").count(), 0);

    // Restoring the default stores an empty rule; a failed save says so.
    await page.getByRole("button", { name: "使用说明和隐私说明" }).click();
    await page.getByRole("button", { name: "编辑输出规则" }).click();
    await page.getByRole("button", { name: "恢复默认" }).click();
    await setAnswer(page, "set_ai_settings", { error: "failed to save preferences: disk full" });
    await page.mouse.click(5, 5);
    const restored = await waitForCall(page, "set_ai_settings", 3);
    assert.equal(restored[2].args.settings.customRule, "");
    await page.waitForFunction(() => document.querySelector(".settings-status-text").textContent === "检测失败");
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
