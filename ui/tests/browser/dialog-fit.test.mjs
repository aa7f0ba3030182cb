import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { emit, fitSettingsWindow, openMoreSettings, openView, screenshot, setAnswer, useBrowser } from "./harness.mjs";
import { DEFAULT_RULE, noKey, readyAnswers, SUMMARY } from "./fixtures.mjs";

const env = useBrowser();

// Figures of a busy user: five-digit counts, costs with four decimals and above one yuan.
const PERIOD_FIGURES = [
  {
    tab: "今日",
    summary: { ...SUMMARY, period: "today", callCount: 12345, audioMs: 5_430_000, outputChars: 98765, totalTokens: 87654, asrCostCny: 0.4321, polishCostCny: 0.9876, totalCostCny: 1.4197, plusCalls: 12000, flashCalls: 345 },
  },
  {
    tab: "本月",
    summary: { ...SUMMARY, period: "month", callCount: 45678, audioMs: 59_940_000, outputChars: 99999, totalTokens: 98765, asrCostCny: 0.9999, polishCostCny: 0.8765, totalCostCny: 1.8764, plusCalls: 40000, flashCalls: 5678 },
  },
  {
    tab: "累计",
    summary: { ...SUMMARY, period: "all", callCount: 99999, audioMs: 98_760_000, outputChars: 87654, totalTokens: 99999, asrCostCny: 0.0123, polishCostCny: 0.5432, totalCostCny: 0.5555, plusCalls: 88888, flashCalls: 11111 },
  },
];

const openCard = (answers = readyAnswers()) => openMoreSettings(env.browser, env.base, answers);

/** Lets the page report its height for what it shows now, then sizes the window to it. */
async function settle(page) {
  await page.waitForTimeout(120);
  await fitSettingsWindow(page);
  await page.waitForTimeout(60);
}

/** Where each of `selectors` lies against the dialog box and the card, and every scroll overflow
 * in the card. */
function geometry(page, selectors) {
  return page.evaluate((wanted) => {
    const rect = (element) => {
      const r = element.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
    };
    const card = document.querySelector(".settings-window");
    const box = document.querySelector('.settings-info-modal [role="dialog"]');
    const parts = [];
    for (const selector of wanted) {
      const found = [...box.querySelectorAll(selector)];
      if (found.length === 0) parts.push({ selector, missing: true });
      found.forEach((element, index) => parts.push({ selector: `${selector}#${index}`, ...rect(element) }));
    }
    const overflowing = [card, ...card.querySelectorAll("*")]
      .filter((element) => element.scrollHeight > element.clientHeight && getComputedStyle(element).overflowY !== "visible")
      .filter((element) => element.tagName !== "TEXTAREA")
      .map((element) => `${element.className} ${element.scrollHeight}>${element.clientHeight}`);
    return { box: rect(box), card: rect(card), parts, overflowing, viewport: innerHeight };
  }, selectors);
}

function assertInside(found, label) {
  const { box, card } = found;
  assert.ok(box.top >= card.top - 0.5 && box.bottom <= card.bottom + 0.5, `${label}: box ${JSON.stringify(box)} leaves the card ${JSON.stringify(card)}`);
  for (const part of found.parts) {
    assert.ok(!part.missing, `${label}: no ${part.selector}`);
    assert.ok(
      part.top >= box.top - 0.5 && part.bottom <= box.bottom + 0.5 && part.left >= box.left - 0.5 && part.right <= box.right + 0.5,
      `${label}: ${part.selector} ${JSON.stringify(part)} is not inside the box ${JSON.stringify(box)}`,
    );
  }
  assert.deepEqual(found.overflowing, [], `${label}: something scrolls`);
}

const USAGE_PARTS = [
  ".settings-info-header",
  ".settings-usage-tabs",
  ".settings-usage-tab",
  ".settings-usage-receipt-card",
  ".settings-usage-metric",
  ".settings-usage-cost-row",
  ".settings-usage-cost-amount",
  ".settings-usage-note",
];

describe("dialogs fit the card", () => {
  it("shows every usage row and the note for each period without scrolling", async () => {
    const { page, problems, context } = await openCard(readyAnswers({ get_usage_summary: { value: PERIOD_FIGURES[0].summary } }));
    await page.getByRole("button", { name: "用量统计" }).click();
    const dialog = page.getByRole("dialog", { name: "用量统计" });
    for (const { tab, summary } of PERIOD_FIGURES) {
      await setAnswer(page, "get_usage_summary", { value: summary });
      await dialog.getByRole("tab", { name: tab }).click();
      await page.waitForFunction((total) => {
        const shown = document.querySelector(".settings-usage-total-value");
        return shown && shown.textContent === total && !document.querySelector(".settings-usage-panel.loading");
      }, summary.totalCostCny >= 1 ? `¥${summary.totalCostCny.toFixed(2)}` : `¥${summary.totalCostCny.toFixed(4)}`);
      await settle(page);
      const found = await geometry(page, USAGE_PARTS);
      assertInside(found, tab);
      assert.equal(found.parts.filter((part) => part.selector.startsWith(".settings-usage-cost-row")).length, 2);
      assert.equal(await dialog.locator(".settings-usage-note").textContent(), "仅本机估算，实际账单以服务商为准。");
      // The usage box keeps the card's header in view above it.
      const headerBottom = await page.locator(".panel-window-header").evaluate((element) => element.getBoundingClientRect().bottom);
      assert.ok(found.box.top >= headerBottom, `${tab}: the box covers the card's header`);
    }
    await screenshot(page, "dialog-usage-fitted");

    // Closed, the window goes back to the card's own height.
    const open = await page.evaluate(() => innerHeight);
    await dialog.getByRole("button", { name: "关闭用量统计" }).click();
    await settle(page);
    assert.ok((await page.evaluate(() => innerHeight)) < open);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows the rule dialog whole, the default rule without a scroll bar", async () => {
    const { page, problems, context } = await openCard();
    await page.getByRole("button", { name: "使用说明和隐私说明" }).click();
    await page.getByRole("button", { name: "编辑输出规则" }).click();
    const rule = page.getByRole("dialog", { name: "输出规则" });
    const area = rule.getByLabel("输出规则", { exact: true });
    assert.equal(await area.inputValue(), DEFAULT_RULE);
    await settle(page);
    const parts = [".settings-info-header", ".settings-rule-textarea", ".settings-polish-toggle", ".settings-rule-restore"];
    assertInside(await geometry(page, parts), "default rule");
    const metrics = await area.evaluate((element) => ({ scroll: element.scrollHeight, client: element.clientHeight }));
    assert.ok(metrics.scroll <= metrics.client, `the default rule scrolls: ${JSON.stringify(metrics)}`);

    // A rule taller than the text area's limit scrolls inside it; the dialog still fits.
    await area.fill(Array.from({ length: 16 }, (_, i) => `第 ${i + 1} 条：保留文件名和错误信息。`).join("\n"));
    await settle(page);
    assertInside(await geometry(page, parts), "long rule");
    const tall = await area.evaluate((element) => ({ height: element.offsetHeight, scroll: element.scrollHeight, client: element.clientHeight }));
    assert.equal(tall.height, 190);
    assert.ok(tall.scroll > tall.client);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("the card under a dialog", () => {
  it("draws no tooltip of the card over an open dialog", async () => {
    const { page, problems, context } = await openCard();
    const cdp = await context.newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument");
    // The hover state of the button that opened the dialog, as a web view keeps it until the
    // pointer moves again.
    const hold = async (selector) => {
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
      await cdp.send("CSS.forcePseudoState", { nodeId, forcedPseudoClasses: ["hover"] });
    };
    const tooltip = (selector) => page.locator(selector).evaluate((element) => getComputedStyle(element, "::after").display);
    await hold(".settings-audio-picker-button");
    assert.equal(await tooltip(".settings-audio-picker-button"), "block");
    await page.locator(".settings-audio-picker-button").click();
    await page.getByRole("dialog", { name: "麦克风" }).waitFor();
    assert.equal(await tooltip(".settings-audio-picker-button"), "none");
    await page.getByRole("button", { name: "关闭麦克风选择" }).click();
    assert.equal(await tooltip(".settings-audio-picker-button"), "block");

    // Tooltips inside a dialog still show.
    await page.getByRole("button", { name: "使用说明和隐私说明" }).click();
    await page.getByRole("button", { name: "编辑输出规则" }).click();
    await hold(".settings-polish-toggle");
    assert.equal(await tooltip(".settings-polish-toggle"), "block");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows no focus ring on a button the page or the window focused, only under keyboard navigation", async () => {
    const { page, problems, context } = await openView(env.browser, env.base, "settings", noKey());
    await page.locator(".status-badge--neutral").waitFor();
    await emit(page, "setup-required", "请先填写 Qwen API Key");
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Qwen API Key");
    const ring = (selector) =>
      page.locator(selector).evaluate((element) => {
        element.focus();
        return { visible: element.matches(":focus-visible"), outline: getComputedStyle(element).outlineStyle };
      });
    // The focus a window activation hands to a button: the browser counts it as keyboard focus.
    const handed = await ring(".settings-qwen-link");
    assert.equal(handed.outline, "none", JSON.stringify(handed));
    // Back past the key input to the header's hide button.
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    const tabbed = await page.evaluate(() => [document.activeElement.getAttribute("aria-label"), getComputedStyle(document.activeElement).outlineStyle]);
    assert.equal(tabbed[0], "隐藏面板");
    assert.notEqual(tabbed[1], "none");
    // A press of the pointer ends keyboard navigation again.
    await page.mouse.click(200, 150);
    assert.equal((await ring(".settings-qwen-link")).outline, "none");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
