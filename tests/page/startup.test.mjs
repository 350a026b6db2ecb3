// Start-up of the page against the real headless host: loader texts, window size, the host's
// policy header, the page-wide guards, and a host that goes away during start-up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAll, launchBrowser, newPage, holdCommand as hold } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('start-up shows "Checking Status", then "Updating Engine", then the panel', async () => {
  const env = await startAll();
  const page = await newPage(browser);
  try {
    const folder = await hold(page, 'get_download_dir');
    const engine = await hold(page, 'update_ytdlp_binary');
    await page.goto(env.host.url);

    await folder.arrival;
    assert.equal(await page.locator('#loaderText').textContent(), 'Checking Status');
    assert.equal(await page.locator('.tab-bar').count(), 0);
    folder.release();

    await engine.arrival;
    await page.locator('#loaderText', { hasText: 'Updating Engine' }).waitFor();
    assert.equal(await page.locator('.tab-bar').count(), 0);
    engine.release();

    await page.locator('.tab-bar').waitFor();
    assert.equal(await page.locator('#loaderText').count(), 0);
    assert.equal(await page.title(), 'Plenatrix');
    assert.equal(await page.locator('.footer-version').textContent(), 'v0.0.4');

    const names = page.invoked.map((call) => call.name);
    const order = ['get_stream_port', 'set_min_size', 'get_download_dir', 'update_ytdlp_binary'];
    const positions = order.map((name) => names.indexOf(name));
    assert.ok(positions.every((p) => p >= 0), names.join(','));
    assert.deepEqual([...positions].sort((a, b) => a - b), positions, names.join(','));
    const windowCalls = page.invoked.filter((call) => call.kind === 'window').slice(0, 4);
    assert.deepEqual(windowCalls.map((c) => [c.name, c.args]), [
      ['set_min_size', { width: 475, height: 720 }],
      ['set_max_size', { width: 475, height: 720 }],
      ['set_size', { width: 475, height: 720 }],
      ['set_resizable', { resizable: false }],
    ]);
    // The token is kept out of the address bar once the cookie is set.
    assert.equal(new URL(page.url()).search, '');
  } finally {
    await page.context().close();
    await env.stop();
  }
});

test('the loader goes away when the host is gone during start-up', async () => {
  const env = await startAll();
  const page = await newPage(browser);
  try {
    const port = await hold(page, 'get_stream_port');
    await page.goto(env.host.url);
    await port.arrival;
    await env.host.stop();
    port.release();
    await page.locator('.tab-bar').waitFor();
    const failures = page.consoleLines.join('\n');
    assert.match(failures, /Failed to update yt-dlp:/);
  } finally {
    await page.context().close();
    await env.stop();
  }
});

test('pages come with the policy header; links, shortcuts and the context menu are handled by the page', async () => {
  const env = await startAll();
  const page = await newPage(browser);
  try {
    const response = await page.goto(env.host.url);
    const policy = response.headers()['content-security-policy'];
    const port = new URL(env.host.origin).port;
    const directives = policy.split(';').map((d) => d.trim().split(/\s+/));
    assert.deepEqual(directives.map((d) => d[0]),
      ['default-src', 'script-src', 'style-src', 'font-src', 'img-src', 'connect-src', 'media-src']);
    const sources = Object.fromEntries(directives.map(([name, ...rest]) => [name, rest]));
    assert.deepEqual(sources['default-src'], ["'self'"]);
    assert.deepEqual(sources['script-src'], ["'self'"]);
    assert.deepEqual(sources['connect-src'], ["'self'", env.releases.origin,
      `ws://127.0.0.1:${port}`, `ws://localhost:${port}`]);
    assert.ok(sources['media-src'].includes('http://127.0.0.1:*'));
    assert.ok(sources['img-src'].includes(`http://127.0.0.1:${port}`));
    await page.locator('.tab-bar').waitFor();

    const outcomes = await page.evaluate(() => {
      const key = (init) => {
        const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('.tab-bar').dispatchEvent(menu);
      return {
        f12: key({ key: 'F12' }), inspect: key({ key: 'I', ctrlKey: true, shiftKey: true }),
        source: key({ key: 'u', ctrlKey: true }), letter: key({ key: 'a' }), paste: key({ key: 'v', ctrlKey: true }),
        menu: menu.defaultPrevented,
      };
    });
    assert.deepEqual(outcomes, { f12: true, inspect: true, source: true, letter: false, paste: false, menu: true });

    // A new-window link opens with the system's handler and the page stays where it is.
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.href = 'https://example.com/help';
      a.target = '_blank';
      a.id = 'testLink';
      a.textContent = 'help';
      document.body.appendChild(a);
    });
    const opened = page.waitForRequest((r) => r.url().endsWith('/window/open_url'));
    await page.click('#testLink');
    assert.deepEqual(JSON.parse((await opened).postData()), { url: 'https://example.com/help' });
    assert.equal(page.context().pages().length, 1);
  } finally {
    await page.context().close();
    await env.stop();
  }
});
