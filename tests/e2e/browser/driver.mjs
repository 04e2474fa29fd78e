// Drives one phone-sized page in Debian's Chromium for the Python page test. Reads one
// JSON command per line on standard input and answers each with one JSON line:
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
import { chromium } from "playwright-core";
import readline from "node:readline";

const isRoot = process.getuid?.() === 0;
const LONG_HOST = "living-room-desktop.home.arpa";
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  // Without the sandbox only as root, where Chromium refuses to start with it.
  chromiumSandbox: !isRoot,
  // LONG_HOST stands for a desktop with a long LAN name (longer than any IPv4 address
  // with a port), resolved to loopback.
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--host-resolver-rules=MAP " + LONG_HOST + " 127.0.0.1"],
  timeout: 60000,
});
const context = await browser.newContext({
  viewport: { width: 390, height: 760 },
  deviceScaleFactor: 2,
  isMobile: true,
  hasTouch: true,
  ignoreHTTPSErrors: true,  // the test's certificate is self-signed
});
// Every message the page sends is kept in window.__sent, in order, and every WebSocket
// it makes in window.__sockets.
await context.addInitScript(() => {
  window.__sent = [];
  window.__sockets = [];
  const Native = window.WebSocket;
  const send = Native.prototype.send;
  Native.prototype.send = function (data) {
    window.__sent.push(String(data));
    return send.call(this, data);
  };
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      window.__sockets.push(this);
    }
  };
});
const page = await context.newPage();
const cdp = await context.newCDPSession(page);

const commands = {
  async open({ url }) {
    await page.goto(url, { waitUntil: "load", timeout: 20000 });
    return page.url();
  },
  async url() { return page.url(); },
  async wait_state({ state, timeout }) {
    await page.waitForFunction((s) => document.body.dataset.state === s, state, { timeout: timeout || 20000 });
    return await page.textContent("#status-text");
  },
  async eval({ expr }) { return await page.evaluate(expr); },
  // Waits until the expression is true in the page and returns its value.
  async wait({ expr, timeout }) {
    const h = await page.waitForFunction(expr, null, { timeout: timeout || 20000, polling: 50 });
    return await h.jsonValue();
  },
  async box({ selector }) { return await page.locator(selector).boundingBox(); },
  // One touch event with the contacts still on the screen after it.
  async touch({ type, points }) {
    await cdp.send("Input.dispatchTouchEvent", {
      type,
      touchPoints: (points || []).map((p) => ({ x: p.x, y: p.y, id: p.id || 0, radiusX: 4, radiusY: 4, force: 1 })),
    });
    return null;
  },
  // Waits for n animation frames of the page.
  async frames({ n }) {
    return await page.evaluate(async (count) => {
      for (let i = 0; i < count; i++) await new Promise((r) => requestAnimationFrame(r));
      return count;
    }, n);
  },
  async reload() {
    await page.reload({ waitUntil: "load", timeout: 20000 });
    return page.url();
  },
  async viewport({ width, height }) {
    await page.setViewportSize({ width, height });
    return null;
  },
  // Taps the middle of the element with one finger.
  async tap({ selector }) {
    const b = await page.locator(selector).boundingBox();
    const p = { x: b.x + b.width / 2, y: b.y + b.height / 2, id: 0, radiusX: 4, radiusY: 4, force: 1 };
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [p] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    return null;
  },
  // What an input method does to the focused field: a composition that is still being
  // edited, its commit, a plain insertion, or one key press.
  async ime_compose({ text }) {
    await cdp.send("Input.imeSetComposition", { text, selectionStart: text.length, selectionEnd: text.length });
    return null;
  },
  async insert_text({ text }) {
    await cdp.send("Input.insertText", { text });
    return null;
  },
  async press({ key }) {
    await page.keyboard.press(key);
    return null;
  },
  async screenshot({ path }) {
    await page.screenshot({ path, animations: "disabled" });
    return path;
  },
  async quit() {
    await browser.close();
    setImmediate(() => process.exit(0));
    return null;
  },
};

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  let answer;
  try {
    const msg = JSON.parse(line);
    const fn = commands[msg.cmd];
    if (!fn) throw new Error("unknown command " + msg.cmd);
    answer = { ok: true, value: (await fn(msg)) ?? null };
  } catch (e) {
    answer = { ok: false, error: String(e && e.stack || e) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}
await browser.close();
