// Runs inside the real settings page with the real fonts: opens the usage dialog on each period
// and the rule dialog, waits for the window to take the height the page asks for, and reports
// whether every part lies inside its dialog box and the box inside the window, and what scrolls.
const box = () => document.querySelector('.settings-info-modal [role="dialog"]');

/** Waits until the window is as tall as the open box needs (the shell resizes it), or 3 s. */
async function settle() {
  await sleep(300);
  for (const start = Date.now(); Date.now() - start < 3000; await sleep(50)) {
    const b = box();
    const content = b && [...b.children].reduce((sum, part) => sum + part.getBoundingClientRect().height, 0);
    if (b && b.getBoundingClientRect().height + 0.5 >= content) break;
  }
  await sleep(200);
}

/** Everything of `selectors` that is not inside the box, the box if it leaves the window, and
 * every element that scrolls (text areas apart). */
function faults(selectors) {
  const out = [];
  const b = box().getBoundingClientRect();
  if (b.top < -0.5 || b.bottom > innerHeight + 0.5) out.push(`box ${b.top}..${b.bottom} leaves the window of ${innerHeight}`);
  for (const selector of selectors) {
    const found = [...box().querySelectorAll(selector)];
    if (found.length === 0) out.push(`no ${selector}`);
    for (const element of found) {
      const r = element.getBoundingClientRect();
      if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5 || r.left < b.left - 0.5 || r.right > b.right + 0.5) {
        out.push(`${selector} ${r.top}..${r.bottom} outside the box ${b.top}..${b.bottom}`);
      }
    }
  }
  const card = document.querySelector(".settings-window");
  for (const element of [card, ...card.querySelectorAll("*")]) {
    if (element.tagName === "TEXTAREA") continue;
    if (element.scrollHeight > element.clientHeight && getComputedStyle(element).overflowY !== "visible") {
      out.push(`${element.className} scrolls ${element.scrollHeight} > ${element.clientHeight}`);
    }
  }
  return out;
}

const USAGE_PARTS = [
  ".settings-info-header",
  ".settings-usage-tabs",
  ".settings-usage-receipt-card",
  ".settings-usage-metric-value",
  ".settings-usage-cost-row",
  ".settings-usage-cost-amount",
  ".settings-usage-note",
];

async function run() {
  await find(".settings-status-text");
  await sleep(1500);
  (await find('button[aria-label="更多设置"]')).click();
  await sleep(600);
  const result = { usage: {}, rule: {} };

  (await find('button[aria-label="用量统计"]')).click();
  await find(".settings-usage-panel");
  for (const [tab, period] of [["今日", "today"], ["本月", "month"], ["累计", "all"]]) {
    [...document.querySelectorAll(".settings-usage-tab")].find((element) => element.textContent === tab).click();
    await find(`.settings-usage-tabs.${period}`);
    await sleep(300);
    await find(".settings-usage-panel:not(.loading)");
    await settle();
    result.usage[period] = {
      faults: faults(USAGE_PARTS),
      rows: document.querySelectorAll(".settings-usage-cost-row").length,
      figures: [...document.querySelectorAll(".settings-usage-metric-value, .settings-usage-cost-heading-text, .settings-usage-cost-amount")].map((e) => e.textContent),
      note: document.querySelector(".settings-usage-note")?.textContent,
      window: innerHeight,
    };
  }
  (await find('button[aria-label="关闭用量统计"]')).click();
  await sleep(600);
  result.windowAfterUsage = innerHeight;

  (await find('button[aria-label="使用说明和隐私说明"]')).click();
  (await find(".settings-info-inline-link")).click();
  const area = await find(".settings-rule-textarea");
  await settle();
  result.rule = {
    faults: faults([".settings-info-header", ".settings-rule-textarea", ".settings-polish-toggle", ".settings-rule-restore"]),
    scroll: area.scrollHeight,
    client: area.clientHeight,
  };
  (await find('button[aria-label="关闭输出规则"]')).click();
  await sleep(300);

  // A focus the page gives a button draws no ring.
  const link = await find(".settings-qwen-link");
  link.focus();
  result.consoleFocus = { focused: document.activeElement === link, outline: getComputedStyle(link).outlineStyle };
  report(result);
}

if (!new URLSearchParams(location.search).has("window")) run().catch((error) => report({ error: String(error) }));
