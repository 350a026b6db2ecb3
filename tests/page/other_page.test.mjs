// Another page the browser holds, served from another port of 127.0.0.1 (the same site, so the browser adds the
// host's cookie to its requests), cannot run a command; the real page still can, with the token it was served.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startAll, launchBrowser, newPage, openPanel } from './support.mjs';

let env;
let browser;
let otherSite;

before(async () => {
  env = await startAll();
  browser = await launchBrowser();
  otherSite = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!DOCTYPE html><title>another page</title><p>another page');
  });
  await new Promise((resolve) => otherSite.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => otherSite.close(resolve));
  await env?.stop();
});

// The page's own invocation through its bridge, as the application makes it.
const invoke = (page, command, args) => page.evaluate(async ([name, values]) => {
  const bridge = await import('/bridge.js');
  return bridge.invoke(name, values);
}, [command, args]);

test('a page on another loopback port cannot change a setting with the cookie the browser adds', async () => {
  const page = await newPage(browser);
  try {
    await openPanel(page, env.host);
    // The address no longer shows the token, and the cookie is set: the page runs commands with its header.
    assert.equal(new URL(page.url()).search, '');
    const cookies = await page.context().cookies(env.host.origin);
    assert.ok(cookies.some((c) => c.name.startsWith('plenatrix_token_')), JSON.stringify(cookies));
    assert.equal(await invoke(page, 'set_cookies_browser', { value: 'firefox' }), 'firefox');

    // The other page lives in the same browser profile, so its request to the host carries the cookie.
    const other = await page.context().newPage();
    const otherOrigin = `http://127.0.0.1:${otherSite.address().port}`;
    await other.goto(`${otherOrigin}/`);
    assert.equal(await other.title(), 'another page');
    const outcome = await other.evaluate(async (target) => {
      try {
        const response = await fetch(target, {
          method: 'POST',
          mode: 'no-cors',
          credentials: 'include',
          headers: { 'Content-Type': 'text/plain' },
          body: JSON.stringify({ value: 'chrome' }),
        });
        return response.type;
      } catch (error) {
        return `failed: ${error.message}`;
      }
    }, `${env.host.origin}/invoke/set_cookies_browser`);
    assert.equal(outcome, 'opaque');
    await other.close();

    // The setting is what the real page chose; a reload brings the token again and the page still works.
    assert.equal(await invoke(page, 'get_cookies_browser', {}), 'firefox');
    await page.reload();
    await page.locator('.tab-bar').waitFor({ state: 'visible', timeout: 60_000 });
    assert.equal(await invoke(page, 'get_cookies_browser', {}), 'firefox');
    assert.equal(await invoke(page, 'set_cookies_browser', { value: null }), null);
  } finally {
    await page.context().close();
  }
});
