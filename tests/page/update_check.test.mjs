// The application update check against a loopback release server, through the real host's
// settings and policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAll, launchBrowser, newPage, openPanel, holdCommand, waitForText } from './support.mjs';

let browser;
let env;
let settingsServed = false;
before(async () => {
  browser = await launchBrowser();
  env = await startAll();
  const page = await newPage(browser);
  await page.goto(env.host.url);
  settingsServed = await page.evaluate(async () => (await fetch('/page-settings.json')).ok);
  await page.context().close();
});
after(async () => {
  await browser?.close();
  await env?.stop();
});

const WEBSITE = 'https://plenatrix.example/download';
const release = (tag, assets) => ({ tag_name: tag, assets });
const linuxAsset = (origin) => ({
  name: 'plenatrix-0.0.10-linux-x86_64.tar.gz',
  browser_download_url: `${origin}/downloads/plenatrix-0.0.10-linux-x86_64.tar.gz`,
});

// Opens the page with the given release published; returns the page and the alerts it shows.
async function startWith(published) {
  env.releases.setRelease(published);
  const page = await newPage(browser);
  const alerts = [];
  page.on('dialog', async (dialog) => {
    alerts.push(dialog.message());
    await dialog.accept();
  });
  await openPanel(page, env.host);
  return { page, alerts };
}

const outcome = (page) => page.evaluate(() => document.documentElement.dataset.updateCheck ?? null);
async function waitForOutcome(page) {
  await page.waitForFunction(() => document.documentElement.dataset.updateCheck !== undefined, null, { timeout: 30_000 });
  return outcome(page);
}

test('a newer tag asks; declining leaves everything as it was', async (t) => {
  if (!settingsServed) return t.skip('the host does not serve /page-settings.json yet');
  const { page, alerts } = await startWith(release('v0.0.10', [linuxAsset(env.releases.origin)]));
  try {
    await page.locator('.confirm-overlay.visible').waitFor();
    assert.equal(await page.locator('.confirm-title').textContent(), 'Update Available');
    assert.equal(await page.locator('.confirm-text').textContent(),
      'A new version of Plenatrix (v0.0.10) is available. Would you like to automatically download and install it now?');
    await page.click('#confirmCancel');
    assert.equal(await waitForOutcome(page), 'declined');
    assert.deepEqual(alerts, []);
    assert.equal(page.invoked.some((c) => c.name === 'perform_self_update'), false);
    assert.ok(env.releases.state.requests.includes('/repos/plenatrix-tests/Vantorix-Releases/releases/latest'));
  } finally {
    await page.context().close();
  }
});

test('the current version and a capital-V tag are not offered', async (t) => {
  if (!settingsServed) return t.skip('the host does not serve /page-settings.json yet');
  for (const tag of ['0.0.4', 'V1.0.0']) {
    const { page, alerts } = await startWith(release(tag, [linuxAsset(env.releases.origin)]));
    try {
      assert.equal(await waitForOutcome(page), 'current', tag);
      assert.equal(await page.locator('.confirm-overlay').count(), 0, tag);
      assert.deepEqual(alerts, [], tag);
    } finally {
      await page.context().close();
    }
  }
});

test('a release without the Linux package shows the alert and opens the web site', async (t) => {
  if (!settingsServed) return t.skip('the host does not serve /page-settings.json yet');
  const { page, alerts } = await startWith(release('v0.0.10', [
    { name: 'Plenatrix_0.0.10_x64-setup.exe', browser_download_url: `${env.releases.origin}/setup.exe` },
  ]));
  try {
    await page.locator('.confirm-overlay.visible').waitFor();
    await page.click('#confirmYes');
    assert.equal(await waitForOutcome(page), 'website');
    assert.deepEqual(alerts,
      ['Could not find Linux package (.tar.gz) in the latest release assets. Opening website instead.']);
    const opened = page.invoked.filter((c) => c.name === 'open_url');
    assert.deepEqual(opened.map((c) => c.args), [{ url: WEBSITE }]);
  } finally {
    await page.context().close();
  }
});

test('yes hands the Linux package to the host behind "Downloading Update..."; its failure is an alert', async (t) => {
  if (!settingsServed) return t.skip('the host does not serve /page-settings.json yet');
  const asset = linuxAsset(env.releases.origin);
  const page = await newPage(browser);
  const alerts = [];
  page.on('dialog', async (dialog) => {
    alerts.push(dialog.message());
    await dialog.accept();
  });
  const held = await holdCommand(page, 'perform_self_update');
  env.releases.setRelease(release('v0.0.10', [{ name: 'notes.zip', browser_download_url: 'x' }, asset]));
  try {
    await openPanel(page, env.host);
    await page.locator('.confirm-overlay.visible').waitFor();
    await page.click('#confirmYes');
    await held.arrival;
    await waitForText(page, '#loaderText', 'Downloading Update...');
    assert.equal(await page.locator('.tab-bar').count(), 0);
    assert.deepEqual(page.invoked.filter((c) => c.name === 'perform_self_update').map((c) => c.args),
      [{ downloadUrl: asset.browser_download_url }]);
    held.release();
    assert.equal(await waitForOutcome(page), 'update-failed');
    assert.equal(alerts.length, 1);
    assert.match(alerts[0], /^Self-update failed: ./);
    await page.locator('.tab-bar').waitFor();
  } finally {
    held.release();
    await page.context().close();
  }
});
