import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, emit, openView, screenshot, useBrowser, waitForCall } from "./harness.mjs";

const env = useBrowser();

describe("tray-menu view", () => {
  it("shows its two entries and hides itself on focus loss", async () => {
    const { page, problems, context } = await openView(env.browser, env.base, "tray-menu");
    const items = page.locator("main.tray-menu-window > button.tray-menu-item");
    await items.first().waitFor();
    assert.deepEqual(await items.allTextContents(), ["设置中心", "退出"]);
    const shot = await screenshot(page, "tray-menu");
    assert.ok(shot.width === 100 && shot.height === 58 && shot.colours > 4);

    await emit(page, "plugin:window|focus", { focused: true });
    await page.waitForTimeout(50);
    assert.equal((await calls(page, "hide_tray_menu_window")).length, 0);
    await emit(page, "plugin:window|focus", { focused: false });
    await waitForCall(page, "hide_tray_menu_window");

    await items.nth(0).click();
    assert.deepEqual((await waitForCall(page, "tray_menu_open_settings"))[0].args, {});
    await items.nth(1).click();
    await waitForCall(page, "tray_menu_quit");
    // The tray menu loads nothing and subscribes to no native event.
    assert.deepEqual(
      (await calls(page)).map((call) => call.cmd),
      ["hide_tray_menu_window", "tray_menu_open_settings", "tray_menu_quit"],
    );
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("falls back to the settings view for other window values", async () => {
    for (const query of ["?window=Indicator", "?window=", "?other=1"]) {
      const { page, context } = await openView(env.browser, env.base, "settings");
      await page.goto(`${env.base}/index.html${query}`);
      await page.locator("main.settings-window").waitFor();
      await context.close();
    }
  });
});
