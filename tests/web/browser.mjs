// browser.mjs - a headless Chromium (the system's, through playwright-core) for the web display's
// tests: one JSON command per line on stdin, one JSON answer per line on stdout.
import { chromium } from 'playwright-core';
import readline from 'node:readline';

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'],
  ignoreDefaultArgs: ['--hide-scrollbars'], // the list box shows its scroll bars
});
let context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
let page = await context.newPage();
const problems = [];
const requests = []; // every address the page and its frames asked for
page.on('request', (r) => requests.push(r.url()));
const failed = []; // the requests that fail made fail
page.on('pageerror', (e) => problems.push(String(e)));
page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });

// Deadlines for a page's controls to show up (ms); generous, for a busy machine.
const DEADLINE = 30000;

const ops = {
  open: async (c) => { await page.goto(c.url); return page.url(); },
  // A fresh screen of that size and pixel density, with its own page (and no cookie yet).
  screen: async (c) => {
    await context.close();
    context = await browser.newContext({ viewport: { width: c.width, height: c.height }, deviceScaleFactor: c.scale || 1 });
    page = await context.newPage();
    page.on('pageerror', (e) => problems.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    page.on('request', (r) => requests.push(r.url()));
  },
  click: async (c) => { await page.click(c.selector, { timeout: c.timeout || DEADLINE }); },
  dblclick: async (c) => { await page.dblclick(c.selector, { timeout: c.timeout || DEADLINE }); },
  // With response, until the page's request of that path is answered: the key has reached
  // the daemon before the next one is pressed.
  press: async (c) => {
    const answered = c.response && page.waitForResponse(
      (r) => new URL(r.url()).pathname === c.response, { timeout: c.timeout || DEADLINE });
    await page.keyboard.press(c.key);
    if (answered) await answered;
  },
  // The left button pressed at one point of the page, moved in steps and let go at another.
  drag: async (c) => {
    await page.mouse.move(c.from[0], c.from[1]);
    await page.mouse.down();
    await page.mouse.move(c.to[0], c.to[1], { steps: 5 });
    await page.mouse.up();
  },
  fill: async (c) => { await page.fill(c.selector, c.value, { timeout: c.timeout || DEADLINE }); },
  text: async (c) => page.textContent(c.selector, { timeout: c.timeout || DEADLINE }),
  // Polls until the expression, run in the page, is true (from outside: the page's own policy
  // forbids evaluating strings inside it).
  wait: async (c) => {
    const end = Date.now() + (c.timeout || DEADLINE);
    let value;
    for (;;) {
      try { value = await page.evaluate(c.expr); } catch (e) { value = undefined; }
      if (value) return value;
      if (Date.now() > end) throw new Error('timed out waiting for ' + c.expr + ' (last: ' + JSON.stringify(value) + ')');
      await new Promise((r) => setTimeout(r, 50));
    }
  },
  eval: async (c) => page.evaluate(c.expr),
  // The next count requests of this path fail as a refused connection would; then all pass.
  fail: async (c) => {
    let left = c.count || 1;
    const matches = (u) => u.pathname === c.path;
    const handler = async (route) => {
      if (--left === 0) await page.unroute(matches, handler);
      failed.push(new URL(route.request().url()).pathname);
      await route.abort('connectionrefused');
    };
    await page.route(matches, handler);
  },
  // What a screen reader is given of the part of the page: roles, names and states.
  aria: async (c) => page.locator(c.selector).first().ariaSnapshot({ timeout: c.timeout || DEADLINE }),
  // In the frame of that element, as its document is now.
  frameEval: async (c) => {
    const frame = await (await page.waitForSelector(c.selector, { timeout: DEADLINE })).contentFrame();
    return frame.evaluate(c.expr);
  },
  frameClick: async (c) => {
    const frame = await (await page.waitForSelector(c.frame, { timeout: DEADLINE })).contentFrame();
    await frame.click(c.selector, { timeout: c.timeout || DEADLINE, noWaitAfter: true });
  },
  requests: async () => requests.slice(),
  screenshot: async (c) => { await page.screenshot({ path: c.path, clip: c.clip || undefined }); },
  problems: async () => problems.splice(0),
  failed: async () => failed.splice(0),
  close: async () => { await browser.close(); process.exit(0); },
};

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  let answer;
  try {
    const c = JSON.parse(line);
    answer = { ok: true, value: (await ops[c.op](c)) ?? null };
  } catch (e) {
    answer = { ok: false, error: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
}
await browser.close();
