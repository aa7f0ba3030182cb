// Runs inside the real settings page: writes an output rule that holds a lone UTF-16 surrogate,
// as a rule pasted from some programs does, lets the page save it through the native bridge,
// reloads the page and reads the rule back from the rule dialog.
const LONE = String.fromCharCode(0xd800);
const RULE = `规则${LONE}尾`;


async function openRuleDialog() {
  (await find('button[aria-label="更多设置"]')).click();
  (await find('button[aria-label="使用说明和隐私说明"]')).click();
  (await find(".settings-info-inline-link")).click();
  return find(".settings-rule-textarea");
}

async function write() {
  // The mount's loads (the AI settings among them) answer first.
  await find(".settings-status-text");
  await sleep(1500);
  const area = await openRuleDialog();
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, RULE);
  area.dispatchEvent(new Event("input", { bubbles: true }));
  await sleep(200);
  (await find('button[aria-label="关闭输出规则"]')).click();
  await sleep(1500);
  location.hash = "read-back";
  location.reload();
}

async function readBack() {
  await find(".settings-status-text");
  await sleep(1500);
  const area = await openRuleDialog();
  const value = area.value;
  report({
    read: value === "规则\ufffd尾" ? "replaced" : value === RULE ? "unpaired" : value,
    codes: [...value].map((c) => c.codePointAt(0).toString(16)),
  });
}

if (!new URLSearchParams(location.search).has("window")) {
  (location.hash === "#read-back" ? readBack() : write()).catch((error) => report({ error: String(error) }));
}
