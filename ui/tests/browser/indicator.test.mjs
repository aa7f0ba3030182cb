import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, emit, openView, screenshot, useBrowser, waitForCall } from "./harness.mjs";

const env = useBrowser();

const status = (phase, extra = {}) => ({ phase, message: "", rawText: "", finalText: "", failureKind: null, ...extra });

async function openIndicator(answers = {}) {
  const view = await openView(env.browser, env.base, "indicator", {
    get_audio_preferences: { value: { inputDeviceName: null, interactionSoundEnabled: true } },
    voice_input_get_status: { value: status("idle", { message: "待机" }) },
    ...answers,
  });
  await waitForCall(view.page, "voice_input_get_status");
  return view;
}

async function shoot(page, name) {
  const shot = await screenshot(page, name);
  assert.ok(shot.width === 190 && shot.height === 120, `${name}: ${shot.width}x${shot.height}`);
  assert.ok(shot.colours > 4, `${name} looks blank`);
}

// Counts the tones the page plays, by frequency, without making real sound matter.
async function countTones(page) {
  await page.addInitScript(() => {
    window.__tones = [];
    const original = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function () {
      const oscillator = original.call(this);
      const setValue = oscillator.frequency.setValueAtTime.bind(oscillator.frequency);
      oscillator.frequency.setValueAtTime = (value, time) => {
        window.__tones.push(value);
        return setValue(value, time);
      };
      return oscillator;
    };
  });
}

const tones = (page) => page.evaluate(() => window.__tones);

describe("indicator view", () => {
  it("draws nothing while idle", async () => {
    const { page, problems, context } = await openIndicator();
    await waitForCall(page, "get_audio_preferences");
    assert.equal(await page.locator(".voice-input-indicator").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("goes through every phase with its buttons, sounds and fade-out", async () => {
    const { page, problems, context } = await openIndicator();
    await countTones(page);
    await page.reload();
    await waitForCall(page, "voice_input_get_status");

    await emit(page, "indicator-status", status("recording", { message: "录音中，按 Right Alt 结束" }));
    const pill = page.locator(".voice-input-indicator.voice-input-indicator--recording");
    await pill.waitFor();
    const bars = page.locator(".voice-input-wave-bar");
    assert.equal(await bars.count(), 10);
    assert.ok(await page.locator(".voice-input-waveform--quiet").isVisible());
    assert.deepEqual(await bars.evaluateAll((all) => all.map((bar) => bar.style.height)), Array(10).fill("3px"));
    await emit(page, "voice-input-volume", 1);
    await page.waitForFunction(() => !document.querySelector(".voice-input-waveform--quiet"));
    const heights = await bars.evaluateAll((all) => all.map((bar) => parseInt(bar.style.height, 10)));
    assert.ok(heights.every((height) => height >= 4 && height <= 22), heights.join(","));
    assert.equal(await page.locator(".voice-input-tooltip-key").textContent(), "Right Alt");
    await page.waitForFunction(() => window.__tones.length === 3);
    assert.deepEqual(await tones(page), [1240, 392, 525]);
    await page.waitForTimeout(150);
    await shoot(page, "indicator-recording");

    await page.getByRole("button", { name: "取消" }).click();
    await waitForCall(page, "voice_input_cancel");
    await page.getByRole("button", { name: "完成" }).click();
    await waitForCall(page, "voice_input_toggle");
    await page.keyboard.press("Escape");
    await waitForCall(page, "voice_input_cancel", 2);

    await emit(page, "indicator-status", status("transcribing", { message: "正在识别" }));
    await page.locator(".voice-input-indicator--transcribing .voice-input-thinking").waitFor();
    assert.equal(await page.locator(".voice-input-thinking").textContent(), "Thinking");
    await page.keyboard.press("Escape");
    await page.waitForTimeout(50);
    assert.equal((await calls(page, "voice_input_cancel")).length, 2, "Escape while transcribing cancels nothing");
    await shoot(page, "indicator-transcribing");
    await emit(page, "indicator-status", status("polishing", { message: "正在整理" }));
    await page.locator(".voice-input-indicator--polishing").waitFor();
    await page.waitForTimeout(50);
    assert.deepEqual(await tones(page), [1240, 392, 525, 1720, 392, 294], "processing sounds once");

    await emit(page, "indicator-status", status("pasted", { message: "已粘贴", finalText: "你好" }));
    await page.locator(".voice-input-feedback--pasted").waitFor();
    assert.equal(await page.locator(".voice-input-feedback-label").textContent(), "已粘贴");
    await shoot(page, "indicator-pasted");
    await page.waitForTimeout(800);
    // A second final status restarts the fade-out.
    await emit(page, "indicator-status", status("pasted", { message: "已粘贴" }));
    await page.waitForTimeout(700);
    assert.equal(await page.locator(".voice-input-indicator").count(), 1);
    await waitForCall(page, "plugin:window|hide");
    assert.equal(await page.locator(".voice-input-indicator").count(), 0);

    await emit(page, "indicator-status", status("recording"));
    await pill.waitFor();
    await page.waitForFunction(() => window.__tones.length === 9);
    assert.deepEqual((await tones(page)).slice(6), [1240, 392, 525]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("labels failures and stays silent with sounds off", async () => {
    const { page, problems, context } = await openIndicator({
      get_audio_preferences: { value: { inputDeviceName: null, interactionSoundEnabled: false } },
    });
    await countTones(page);
    await page.reload();
    await waitForCall(page, "get_audio_preferences");
    const cases = [
      [status("failed", { failureKind: "silent", message: "没有录到有效语音" }), "muted", "未采集到声音"],
      [status("failed", { failureKind: "silent", message: "没有识别到有效内容，剪贴板未覆盖" }), "empty", "未识别到内容"],
      [status("failed", { message: "粘贴失败" }), "clipboard", "粘贴失败"],
      [status("failed", { failureKind: "general", message: "语音识别失败: timeout" }), "recognition", "识别失败"],
      [status("failed", { failureKind: "general", message: "录音失败" }), "generic", "处理失败"],
      [status("copied", { message: "已复制" }), "copied", "已复制"],
    ];
    for (const [payload, kind, label] of cases) {
      await emit(page, "indicator-status", payload);
      await page.locator(`.voice-input-feedback--${kind}`).waitFor();
      assert.equal(await page.locator(".voice-input-feedback-label").textContent(), label);
      if (kind === "recognition") await shoot(page, "indicator-failed");
    }
    await emit(page, "indicator-status", status("recording"));
    await page.locator(".voice-input-indicator--recording").waitFor();
    await emit(page, "audio-preferences-changed", { inputDeviceName: null, interactionSoundEnabled: true });
    await page.waitForTimeout(100);
    assert.deepEqual(await tones(page), [], "switching sounds on mid-phase plays nothing");
    await emit(page, "indicator-status", status("transcribing"));
    await page.waitForFunction(() => window.__tones.length === 3);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
