// pages.mjs - headless pages that follow the status window during a bench run: one Chromium
// (the system's, through the browser tests' playwright-core) with N pages on the URL. Prints
// "ready" once every page shows the window, and ends when its stdin closes. page.py starts it.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const core = path.join(here, '..', 'tests', 'web', 'node_modules', 'playwright-core', 'index.mjs');
const { chromium } = await import(pathToFileURL(core).href);

// Polls from outside: the page's own policy forbids evaluating strings inside it, which
// waitForFunction may do.
async function shown(page) {
  const end = Date.now() + 60000;
  for (;;) {
    try {
      if (await page.evaluate(() => document.body.dataset.ready === '1')) return;
    } catch (e) { /* navigating still */ }
    if (Date.now() > end) throw new Error('the page never showed the status window');
    await new Promise((r) => setTimeout(r, 50));
  }
}

const [url, count] = [process.argv[2], Number(process.argv[3] || 1)];
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox'],
});
const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
for (let i = 0; i < count; i++) {
  const page = await context.newPage();
  await page.goto(url);
  await shown(page);
}
process.stdout.write('ready\n');
process.stdin.resume();
process.stdin.on('end', async () => { await browser.close(); process.exit(0); });
