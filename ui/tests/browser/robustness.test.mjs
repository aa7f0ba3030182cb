// Calls that fail in ways the native side cannot prevent: text the native reader refuses,
// replies that never come or come out of order, values that break a render.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, fitSettingsWindow, openView, replyNewest, reply, setAnswer, useBrowser, waitForCall } from "./harness.mjs";
import { readyAnswers, SUMMARY } from "./fixtures.mjs";

const env = useBrowser();

const headerText = (page) => page.locator(".settings-status-text").textContent();
const tones = async (page) => (await calls(page, "sync_voice_health_status")).map((call) => call.args.status);
const waitForHeader = (page, text) =>
  page.waitForFunction((t) => document.querySelector(".settings-status-text")?.textContent === t, text);

async function readySettings(answers = readyAnswers(), options = {}) {
  const view = await openView(env.browser, env.base, "settings", answers, options);
  await view.page.locator(".status-badge--good").waitFor();
  return view;
}

/** Types into a field as a user would, but with text that Playwright could not carry intact:
 * the text goes as UTF-16 code units and is put together in the page. */
async function typeInPage(locator, text) {
  const units = Array.from({ length: text.length }, (_, i) => text.charCodeAt(i));
  await locator.evaluate((element, codes) => {
    const text = String.fromCharCode(...codes);
    const prototype = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(prototype, "value").set.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  }, units);
}

describe("page and bridge", () => {
  it("sends only well-formed text: a lone surrogate goes out as U+FFFD", async () => {
    const answers = readyAnswers({ get_secret_status: { value: { exists: false, masked: "" } } });
    const { page, problems, context } = await openView(env.browser, env.base, "settings", answers);
    await waitForHeader(page, "请填写 API Key");
    const field = page.getByLabel("Qwen API Key", { exact: true });
    await field.focus();
    await typeInPage(field, "sk-\ud800-1");
    await field.press("Enter");
    await waitForCall(page, "set_secret");

    await page.getByRole("button", { name: "更多设置" }).click();
    await page.getByRole("button", { name: "使用说明和隐私说明" }).click();
    await page.getByRole("button", { name: "编辑输出规则" }).click();
    const area = page.getByRole("dialog", { name: "输出规则" }).getByLabel("输出规则", { exact: true });
    await typeInPage(area, "规则\udc00尾\ud83d");
    await page.getByRole("button", { name: "关闭输出规则" }).click();
    await waitForCall(page, "set_ai_settings");

    const sent = await page.evaluate(() => {
      const texts = window.__test.texts.filter((text) => /set_secret|set_ai_settings/.test(text));
      const parsed = texts.map((text) => JSON.parse(text));
      return {
        escapes: texts.filter((text) => /\\u[dD][89a-fA-F]/.test(text)).length,
        key: parsed.find((call) => call.cmd === "set_secret").args.value === "sk-\ufffd-1",
        rule: parsed.find((call) => call.cmd === "set_ai_settings").args.settings.customRule === "规则\ufffd尾\ufffd",
      };
    });
    assert.deepEqual(sent, { escapes: 0, key: true, rule: true });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("ends a wait for a reply that never comes with an error", async () => {
    const answers = readyAnswers({ check_latest_release: { pending: true } });
    const { page, problems, context } = await readySettings(answers, { clock: true });
    await page.getByRole("button", { name: "更多设置" }).click();
    await page.getByRole("button", { name: "使用说明和隐私说明" }).click();
    // The button's accessible name follows its text, so it is found by its class.
    const update = page.locator(".settings-info-update-button");
    await update.click();
    await page.waitForFunction(() => document.querySelector(".settings-info-update-status").textContent === "检查中");
    assert.ok(await update.isDisabled());
    await page.clock.fastForward(29_000);
    assert.equal(await page.locator(".settings-info-update-status").textContent(), "检查中");
    await page.clock.fastForward(1_500);
    await page.waitForFunction(() => document.querySelector(".settings-info-update-status").textContent === "检查失败");
    assert.ok(await update.isEnabled());
    // A reply that comes after all is dropped.
    await reply(page, "check_latest_release", { value: { ok: true, version: "9.9.9" } });
    await page.waitForTimeout(50);
    assert.equal(await page.locator(".settings-info-update-status").textContent(), "检查失败");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("frees the header when the microphone test's stop never answers", async () => {
    const answers = readyAnswers({
      validate_asr_api_key: { value: { ok: true, message: "", microphoneOk: true, microphoneReady: false } },
      microphone_test_stop: { pending: true },
    });
    const { page, problems, context } = await openView(env.browser, env.base, "settings", answers, { clock: true });
    await waitForHeader(page, "请测试麦克风");
    const header = page.locator(".settings-status-control");
    await header.click();
    await page.locator(".settings-status-control.testing").waitFor();
    await page.clock.fastForward(5_100);
    await waitForCall(page, "microphone_test_stop");
    await page.clock.fastForward(10_000);
    await header.click();
    assert.equal((await calls(page, "microphone_test_start")).length, 1, "clicks are ignored while testing");
    await page.clock.fastForward(21_000);
    await page.waitForFunction(() => !document.querySelector(".settings-status-control.testing"));
    await waitForHeader(page, "没有声音");
    await header.click();
    await waitForCall(page, "microphone_test_start", 2);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("gives back the status when an edit of the key changes nothing", async () => {
    const { page, problems, context } = await readySettings();
    const field = page.getByLabel("Qwen API Key", { exact: true });
    await field.click();
    await field.press("End");
    await field.press("x");
    await waitForHeader(page, "检测中");
    await page.waitForFunction(() => document.querySelector(".status-badge--neutral"));
    await field.press("Backspace");
    await field.press("Enter");
    await page.locator(".status-badge--good").waitFor();
    assert.equal(await headerText(page), "Kestrova");
    assert.deepEqual(await tones(page), ["neutral", "good", "neutral", "good"]);
    assert.equal((await calls(page, "set_secret")).length, 0);
    assert.equal((await calls(page, "validate_asr_api_key")).length, 1);

    // A save that fails stores nothing either.
    await setAnswer(page, "set_secret", { error: "failed to store API key: keyring locked" });
    await field.fill("sk-other");
    await waitForHeader(page, "检测中");
    await field.press("Enter");
    await waitForCall(page, "set_secret");
    await page.locator(".status-badge--good").waitFor();
    assert.equal((await calls(page, "validate_asr_api_key")).length, 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("applies only the answer of the latest key check", async () => {
    const answers = readyAnswers({ validate_asr_api_key: { pending: true } });
    const { page, problems, context } = await openView(env.browser, env.base, "settings", answers);
    await waitForCall(page, "validate_asr_api_key");
    await setAnswer(page, "get_secret_value_for_edit", { value: "sk-new-456" });
    const field = page.getByLabel("Qwen API Key", { exact: true });
    await field.fill("sk-new-456");
    await field.press("Enter");
    await waitForCall(page, "validate_asr_api_key", 2);

    // The new key's check answers first, the start-up check of the old key last.
    const ready = { ok: true, message: "", microphoneOk: true, microphoneReady: true };
    await replyNewest(page, "validate_asr_api_key", { value: ready });
    await page.locator(".status-badge--good").waitFor();
    await reply(page, "validate_asr_api_key", {
      value: { ok: false, message: "Qwen API Key 无效，请重新填写", microphoneOk: true, microphoneReady: false },
    });
    await page.waitForTimeout(100);
    assert.ok(await page.locator(".status-badge--good").isVisible());
    assert.equal(await page.locator(".settings-secret-input.needs-attention").count(), 0);
    assert.notEqual(await headerText(page), "API Key 无效");
    assert.equal((await tones(page)).at(-1), "good");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps the window working when one value breaks a dialog", async () => {
    const broken = { ...SUMMARY };
    delete broken.totalCostCny;
    const { page, problems, context } = await readySettings(readyAnswers({ get_usage_summary: { value: broken } }));
    await page.getByRole("button", { name: "更多设置" }).click();
    await page.getByRole("button", { name: "用量统计" }).click();
    const dialog = page.getByRole("dialog", { name: "用量统计" });
    await dialog.getByText("内容无法显示").waitFor();
    assert.ok(await page.locator(".settings-status-control").isVisible(), "the card is still drawn");
    assert.ok(await dialog.getByRole("tab", { name: "本月" }).isVisible());

    // A good summary renders again, and the dialog closes as usual.
    await setAnswer(page, "get_usage_summary", { value: { ...SUMMARY, period: "month" } });
    await dialog.getByRole("tab", { name: "本月" }).click();
    await dialog.locator(".settings-usage-total-value").waitFor();
    await dialog.getByRole("button", { name: "关闭用量统计" }).click();
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.getByRole("button", { name: "使用说明和隐私说明" }).click();
    await page.getByRole("dialog", { name: "使用说明" }).waitFor();
    assert.ok(problems.some((problem) => problem.includes("usage summary failed to render")), problems.join("\n"));
    assert.ok(
      problems.every((problem) => /usage summary failed to render|toFixed/.test(problem)),
      problems.join("\n"),
    );
    await context.close();
  });
});

describe("layout", () => {
  it("fits the ten waveform bars into the 54 px waveform", async () => {
    const { page, problems, context } = await openView(env.browser, env.base, "indicator", {
      voice_input_get_status: { value: { phase: "recording", message: "", rawText: "", finalText: "", failureKind: null } },
    });
    await page.locator(".voice-input-waveform").waitFor();
    await page.waitForTimeout(300); // the pill's entrance scales it
    const boxes = await page.evaluate(() => {
      const box = document.querySelector(".voice-input-waveform").getBoundingClientRect();
      const bars = [...document.querySelectorAll(".voice-input-wave-bar")].map((bar) => bar.getBoundingClientRect());
      return { left: box.left, right: box.right, width: box.width, bars: bars.map((bar) => [bar.left, bar.right, bar.width]) };
    });
    assert.equal(boxes.width, 54);
    assert.equal(boxes.bars.length, 10);
    for (const [left, right, width] of boxes.bars) {
      assert.equal(width, 3);
      assert.ok(left >= boxes.left && right <= boxes.right, `bar ${left}..${right} outside ${boxes.left}..${boxes.right}`);
    }
    for (let i = 1; i < 10; i++) assert.ok(boxes.bars[i][0] - boxes.bars[i - 1][1] > 2.5, "bars keep their gaps");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("cuts a long cost heading with an ellipsis and keeps its tooltip whole", async () => {
    const huge = { ...SUMMARY, totalTokens: 1e20, polishCostCny: 1e12 };
    const { page, problems, context } = await readySettings(readyAnswers({ get_usage_summary: { value: huge } }));
    await page.getByRole("button", { name: "更多设置" }).click();
    await page.waitForTimeout(250);
    await fitSettingsWindow(page);
    await page.getByRole("button", { name: "用量统计" }).click();
    const heading = page.locator(".settings-usage-cost-heading").nth(1);
    await heading.waitFor();
    const layout = await heading.evaluate((element) => {
      const text = element.querySelector(".settings-usage-cost-heading-text");
      const amount = element.parentElement.querySelector(".settings-usage-cost-amount").getBoundingClientRect();
      const style = getComputedStyle(text);
      return {
        cut: text.scrollWidth > text.clientWidth,
        ellipsis: style.textOverflow === "ellipsis" && style.overflow === "hidden",
        clear: text.getBoundingClientRect().right <= amount.left,
        tooltipFree: getComputedStyle(element).overflow === "visible",
      };
    });
    assert.deepEqual(layout, { cut: true, ellipsis: true, clear: true, tooltipFree: true });
    await heading.hover();
    const tooltip = await heading.evaluate((element) => {
      const after = getComputedStyle(element, "::after");
      return { shown: after.display === "block", height: parseFloat(after.height) };
    });
    assert.ok(tooltip.shown && tooltip.height > 10, JSON.stringify(tooltip));
    assert.deepEqual(problems, []);
    await context.close();
  });
});
