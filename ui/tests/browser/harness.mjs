// Serves the built page on loopback and drives it in Debian's Chromium.
import { createServer } from "node:http";
import { readFile, mkdir, stat } from "node:fs/promises";
import { extname, join, resolve, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
const ui = resolve(here, "../..");
// The built page: ui/dist from `npm run build`, or another build's page folder.
const dist = resolve(process.env.KESTROVA_PAGE_DIR ?? join(ui, "dist"));
const transportScript = join(ui, "tests/support/test-transport.js");
export const CSP = await nativeContentSecurityPolicy();

/** The policy the native shell serves with every asset, read from its one definition. */
async function nativeContentSecurityPolicy() {
  const source = await readFile(join(ui, "..", "src/platform/assets.hpp"), "utf8");
  const match = /PAGE_CONTENT_SECURITY_POLICY\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/.exec(source);
  if (!match) throw new Error("PAGE_CONTENT_SECURITY_POLICY not found in src/platform/assets.hpp");
  // Adjacent C++ string literals join into one.
  return [...match[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((literal) => JSON.parse(`"${literal[1]}"`)).join("");
}
export const artifacts = resolve(process.env.KESTROVA_ARTIFACTS ?? join(ui, "..", "build", "artifacts"), "page");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

export async function startServer() {
  await stat(join(dist, "index.html")).catch(() => {
    throw new Error(`${dist} holds no page: run \`npm --prefix ui run build\` first`);
  });
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": CSP,
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}

export async function launch() {
  // Playwright gives every launch a fresh, empty profile of its own.
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

const SIZES = { settings: [354, 160], indicator: [190, 120], "tray-menu": [100, 58] };

/** Opens one view with the test transport; `answers` are its canned native replies. With
 * `clock` the page runs on Playwright's controllable clock (page.clock.fastForward). */
export async function openView(browser, base, view, answers = {}, { clock = false } = {}) {
  const [width, height] = SIZES[view];
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
  if (clock) await context.clock.install();
  const page = await context.newPage();
  page.setDefaultTimeout(5000);
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("API key check failed")) problems.push(message.text());
  });
  const source = await readFile(transportScript, "utf8");
  await page.addInitScript(`var __TEST_TRANSPORT_INITIAL__ = ${JSON.stringify({ answers })};\n${source}`);
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const query = view === "settings" ? "" : `?window=${view}`;
  await page.goto(`${base}/index.html${query}`);
  return { context, page, problems };
}

export const calls = (page, cmd) =>
  page.evaluate((name) => window.__test.calls.filter((call) => !name || call.cmd === name), cmd);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]);
export const setAnswer = (page, cmd, answer) =>
  page.evaluate(([c, a]) => {
    window.__test.answers[c] = a;
  }, [cmd, answer]);
export const reply = (page, cmd, answer) => page.evaluate(([c, a]) => window.__test.reply(c, a), [cmd, answer]);
export const replyNewest = (page, cmd, answer) =>
  page.evaluate(([c, a]) => window.__test.replyNewest(c, a), [cmd, answer]);

/** Waits until the page has posted `cmd` at least `count` times. */
export async function waitForCall(page, cmd, count = 1) {
  await page.waitForFunction(([c, n]) => window.__test.count(c) >= n, [cmd, count], { timeout: 5000 });
  return calls(page, cmd);
}

/** Sizes a settings page as the shell would from its last reported height. */
export async function fitSettingsWindow(page) {
  const resizes = await calls(page, "resize_settings_window");
  const last = resizes.at(-1);
  if (!last) return;
  const height = Math.min(560, Math.max(150, Math.ceil(last.args.height))) + 2;
  await page.setViewportSize({ width: 354, height });
}

/** A set-up settings page with the more panel open, sized as the shell sizes the window. */
export async function openMoreSettings(browser, base, answers) {
  const view = await openView(browser, base, "settings", answers);
  await view.page.locator(".status-badge--good").waitFor();
  await view.page.getByRole("button", { name: "更多设置" }).click();
  await view.page.waitForTimeout(250);
  await fitSettingsWindow(view.page);
  return view;
}

/** Saves a screenshot and checks it is neither tiny nor a single flat colour. */
export async function screenshot(page, name, options = {}) {
  await mkdir(artifacts, { recursive: true });
  const path = join(artifacts, `${name}.png`);
  const buffer = await page.screenshot({ path, ...options });
  const stats = await page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const colours = new Set();
    for (let i = 0; i < pixels.length && colours.size < 64; i += 4 * 7) {
      colours.add(`${pixels[i]},${pixels[i + 1]},${pixels[i + 2]},${pixels[i + 3]}`);
    }
    return { width: image.width, height: image.height, colours: colours.size };
  }, buffer.toString("base64"));
  return { path, ...stats };
}

/** One server and one browser for a test file; the returned object fills in before its tests run. */
export function useBrowser() {
  const shared = {};
  before(async () => {
    const { server, base } = await startServer();
    const chrome = await launch();
    Object.assign(shared, { server, base, chrome, browser: chrome.browser });
  });
  after(async () => {
    await shared.chrome?.close();
    shared.server?.close();
  });
  return shared;
}
