// The engine on the page against the real headless host: the notice after a failed start-up update (in the
// user's language, with Retry), the Options screen's Engine box, the browser-cookies choice kept across
// a restart, the switch to yt-dlp's nightly builds and the download speed limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  startAll, startHost, launchBrowser, newPage, openPanel, until, invokeFromPage, holdCommand, closedPort,
} from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const YTDLP_METADATA = '/repos/yt-dlp/yt-dlp/releases/latest';

const noticeText = (page) => page.locator('#engineNotice').innerText();

// HH:MM of an ISO 8601 moment in this machine's local time (the browser's too).
const localTime = (iso) => {
  const when = new Date(iso);
  return `${String(when.getHours()).padStart(2, '0')}:${String(when.getMinutes()).padStart(2, '0')}`;
};

test('Debian\'s yt-dlp in the tool folder with the release service unreachable: the notice and Options agree that '
  + 'it is in use and old; a check shows its progress, then its result with the time', async () => {
  const closed = `http://127.0.0.2:${await closedPort()}`;
  const env = await startAll({ PLENATRIX_API_HOST: closed, PLENATRIX_DOWNLOAD_HOST: closed });
  const page = await newPage(browser);
  try {
    await openPanel(page, env.host);
    await page.locator('#engineNotice').waitFor();
    let status = (await invokeFromPage(page, 'get_engine_status')).ok;
    assert.equal(status.ytdlp.used, true);
    const notice = await noticeText(page);
    assert.match(notice, /Engine update failed: No internet connection/);
    assert.match(notice, /Using yt-dlp 2023\.03\.04 \(old: some sites may fail\)/);
    assert.match(notice, new RegExp(`Checked at ${localTime(status.lastUpdate.at)}`));
    assert.doesNotMatch(notice, /No download engine yet/);

    await page.locator('#optionsTab').click();
    await page.locator('#engineBox .engine-row').first().waitFor();
    const ytdlpRow = await page.locator('#engineBox .engine-row').first().innerText();
    assert.match(ytdlpRow, /2023\.03\.04 \(old: some sites may fail\)/);
    assert.doesNotMatch(ytdlpRow, /too old/);
    assert.match(await page.locator('#optionsEngineLine').innerText(), /yt-dlp 2023\.03\.04 \(old: some sites may fail\)/);
    assert.equal(await page.locator('#engineCheckResult').innerText(),
      `Checked at ${localTime(status.lastUpdate.at)}: failed: No internet connection`);

    // The check in progress: the button disabled, the box busy, the progress a status screen readers read.
    const held = await holdCommand(page, 'update_ytdlp_binary');
    await page.locator('#engineCheckBtn').click();
    await held.arrival;
    const progress = page.locator('#engineBox [role="status"]#engineProgress');
    await progress.waitFor();
    assert.equal((await progress.innerText()).trim(), 'Checking for engine updates…');
    // The notice above shows the same check running, its Retry disabled too.
    assert.equal((await page.locator('#engineNotice [role="status"] #engineNoticeProgress').innerText()).trim(),
      'Checking for engine updates…');
    assert.equal(await page.locator('#engineRetryBtn').isDisabled(), true);
    assert.equal(await page.locator('#engineCheckBtn').isDisabled(), true);
    assert.equal(await page.locator('#engineBox').getAttribute('aria-busy'), 'true');
    // A second click while it runs starts nothing more.
    await page.locator('#engineCheckBtn').click({ force: true });
    held.release();
    await page.locator('#engineCheckResult').waitFor();
    assert.equal(page.invoked.filter((call) => call.name === 'update_ytdlp_binary').length, 2);
    assert.equal(await page.locator('#engineCheckBtn').isDisabled(), false);
    assert.equal(await page.locator('#engineBox').getAttribute('aria-busy'), null);
    status = (await invokeFromPage(page, 'get_engine_status')).ok;
    assert.equal(await page.locator('#engineCheckResult').innerText(),
      `Checked at ${localTime(status.lastUpdate.at)}: failed: No internet connection`);

    // In another language, the same facts.
    await page.locator('#languageSelect').selectOption('de');
    assert.match(await page.locator('#engineBox .engine-row').first().innerText(),
      /2023\.03\.04 \(alt: manche Websites funktionieren eventuell nicht\)/);
    assert.equal(await page.locator('#engineCheckResult').innerText(),
      `Geprüft um ${localTime(status.lastUpdate.at)}: fehlgeschlagen: Keine Internetverbindung`);
  } finally {
    await page.close();
    await env.stop();
  }
});

test('a failed start-up update says why and what is in use, in the user\'s language; Retry runs it again',
  async () => {
    const env = await startAll();
    const page = await newPage(browser);
    try {
      env.releases.setRoute(YTDLP_METADATA, 403, '{"message":"API rate limit exceeded"}');
      await openPanel(page, env.host);
      await page.locator('#engineNotice').waitFor();
      const english = await noticeText(page);
      assert.match(english, /Engine update failed: The release service refused the request \(403\)/);
      // The tool folder holds Debian's 2023 yt-dlp, which commands run: in use, and old.
      assert.match(english, /Using yt-dlp 2023\.03\.04 \(old: some sites may fail\)/);
      assert.doesNotMatch(english, /No download engine yet/);

      await page.locator('#languageSelect').selectOption('de');
      assert.match(await noticeText(page), /Der Release-Dienst hat die Anfrage abgelehnt \(403\)/);
      await page.locator('#languageSelect').selectOption('en');

      // The release becomes available: Retry installs it behind the loader and the notice goes.
      const binary = '#!/bin/sh\necho 2026.11.20\n';
      const digest = crypto.createHash('sha256').update(binary).digest('hex');
      env.releases.setRoute(YTDLP_METADATA, 200, JSON.stringify({ tag_name: '2026.11.20' }));
      env.releases.setRoute('/yt-dlp/yt-dlp/releases/download/2026.11.20/yt-dlp_linux', 200, binary);
      env.releases.setRoute('/yt-dlp/yt-dlp/releases/download/2026.11.20/SHA2-256SUMS', 200,
        `${digest}  yt-dlp_linux\n`);
      const retries = page.invoked.filter((call) => call.name === 'update_ytdlp_binary').length;
      const answered = page.waitForResponse((response) => response.url().includes('/invoke/update_ytdlp_binary'),
        { timeout: 60_000 });
      await page.locator('#engineRetryBtn').click();
      await answered;
      // The notice turns into the check's result, with its time, until dismissed.
      await page.locator('#engineNotice.engine-notice-ok').waitFor();
      const status = await invokeFromPage(page, 'get_engine_status');
      assert.match(await noticeText(page),
        new RegExp(`Checked at ${localTime(status.ok.lastUpdate.at)}: updated to 2026\\.11\\.20\\s+Using yt-dlp 2026\\.11\\.20`));
      await page.locator('#engineDismissBtn').click();
      assert.equal(await page.locator('#engineNotice').count(), 0);
      assert.equal(page.invoked.filter((call) => call.name === 'update_ytdlp_binary').length, retries + 1);
      assert.equal(fs.readFileSync(path.join(env.home.tools, 'yt-dlp'), 'utf8'), binary);

      // The same release again: the Options screen's check says it is up to date, with the time.
      await page.locator('#optionsTab').click();
      await page.locator('#engineCheckResult').waitFor();
      const checked = page.waitForResponse((response) => response.url().includes('/invoke/update_ytdlp_binary'));
      await page.locator('#engineCheckBtn').click();
      await checked;
      await page.waitForFunction(() => /up to date$/.test(document.querySelector('#engineCheckResult')?.textContent ?? ''));
      const again = (await invokeFromPage(page, 'get_engine_status')).ok;
      assert.equal(await page.locator('#engineCheckResult').innerText(), `Checked at ${localTime(again.lastUpdate.at)}: up to date`);
      assert.equal(await page.locator('#engineNotice').count(), 0);
    } finally {
      await page.close();
      await env.stop();
    }
  });

test('an unreachable release service reads as no internet connection, with the engine in use', async () => {
  // Nothing listens on the release hosts; a new enough yt-dlp is already in the tool folder.
  const env = await startAll({ PLENATRIX_API_HOST: 'http://127.0.0.1:9', PLENATRIX_DOWNLOAD_HOST: 'http://127.0.0.1:9' });
  const page = await newPage(browser);
  try {
    fs.rmSync(path.join(env.home.tools, 'yt-dlp'));
    fs.writeFileSync(path.join(env.home.tools, 'yt-dlp'), '#!/bin/sh\necho 2026.11.20\n', { mode: 0o755 });
    await openPanel(page, env.host);
    await page.locator('#engineNotice').waitFor();
    assert.match(await noticeText(page), /Engine update failed: No internet connection\s+Using yt-dlp 2026\.11\.20/);
    // Retry fails the same way and says so again.
    await page.locator('#engineRetryBtn').click();
    await page.locator('#engineNotice').waitFor();
    assert.match(await noticeText(page), /No internet connection/);
  } finally {
    await page.close();
    await env.stop();
  }
});

test('the Options screen shows each tool of the engine and keeps the cookies choice across a restart', async () => {
  const env = await startAll();
  let page = await newPage(browser);
  let host = env.host;
  try {
    await openPanel(page, host);
    await page.locator('#optionsTab').click();
    await page.locator('#engineBox .engine-row').nth(4).waitFor();
    const rows = await page.locator('#engineBox .engine-row').allInnerTexts();
    assert.equal(rows.length, 5, rows.join('\n'));
    assert.match(rows[0], /yt-dlp/);
    assert.match(rows[0], /2023\.03\.04 \(old: some sites may fail\)/);
    assert.doesNotMatch(rows[0], /too old/);
    assert.match(rows[1], /FFmpeg[\s\S]*system[\s\S]*\d+\.\d+/);
    assert.match(rows[4], /JavaScript runtime/);
    // The test home's aria2c prints no version: marked.
    assert.equal(await page.locator('#engineBox .engine-row').nth(3).evaluate((row) =>
      row.classList.contains('engine-warning')), true);
    // The four lines of what this build uses stay above the box.
    assert.equal(await page.locator('.options-box .options-row').count(), 4);

    await page.locator('#cookiesBrowser').selectOption('firefox');
    await page.locator('#cookiesProfile').fill('work profile');
    await page.locator('#cookiesProfile').press('Tab');
    const config = path.join(env.home.data, 'Brindlewick', 'Vantorix', 'config.json');
    await waitForFile(config, (text) => JSON.parse(text).cookies_from_browser === 'firefox:work profile');

    await page.close();
    await host.stop();
    host = await startHost(env.home, { PLENATRIX_API_HOST: env.releases.origin,
      PLENATRIX_DOWNLOAD_HOST: env.releases.origin });
    page = await newPage(browser);
    await openPanel(page, host);
    await page.locator('#optionsTab').click();
    await page.locator('#engineBox .engine-row').first().waitFor();
    // The box may show the tools (read at start-up) a moment before the stored choices arrive.
    await page.waitForFunction(() => document.querySelector('#cookiesBrowser')?.value === 'firefox');
    assert.equal(await page.locator('#cookiesProfile').inputValue(), 'work profile');

    await page.locator('#cookiesBrowser').selectOption('');
    await waitForFile(config, (text) => JSON.parse(text).cookies_from_browser === null);
    await page.waitForFunction(() => document.querySelector('#cookiesProfile')?.disabled === true);
    assert.equal(await page.locator('#cookiesProfile').inputValue(), '');
  } finally {
    await page.close();
    await host.stop();
    await env.stop();
  }
});

async function waitForFile(file, accept, timeout = 30_000) {
  const deadline = Date.now() + timeout;
  let last = null;
  for (;;) {
    try {
      last = fs.readFileSync(file, 'utf8');
      if (accept(last)) return;
    } catch { /* not written yet */ }
    if (Date.now() > deadline) throw new Error(`${file} never became what was expected; last: ${last}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('the Options screen switches yt-dlp to its nightly builds, which the host installs, and keeps a speed limit',
  async () => {
    const env = await startAll();
    const page = await newPage(browser);
    try {
      const tag = '2026.11.21.232811';
      const binary = `#!/bin/sh\necho ${tag}\n`;
      const digest = crypto.createHash('sha256').update(binary).digest('hex');
      const release = `/yt-dlp/yt-dlp-nightly-builds/releases/download/${tag}`;
      env.releases.setRoute('/repos/yt-dlp/yt-dlp-nightly-builds/releases/latest', 200, JSON.stringify({ tag_name: tag }));
      env.releases.setRoute(`${release}/yt-dlp_linux`, 200, binary);
      env.releases.setRoute(`${release}/SHA2-256SUMS`, 200, `${digest}  yt-dlp_linux\n`);
      await openPanel(page, env.host);
      // The start-up update (stable, which the release server does not have) has ended.
      await page.locator('#engineNotice').waitFor();
      await page.locator('#optionsTab').click();
      await page.locator('#engineBox .engine-row').first().waitFor();
      assert.equal(await page.locator('#ytdlpChannel').inputValue(), 'stable');
      assert.match(await page.locator('#ytdlpChannelHint').innerText(), /nightly builds/);

      await page.locator('#ytdlpChannel').selectOption('nightly');
      const config = path.join(env.home.data, 'Brindlewick', 'Vantorix', 'config.json');
      await waitForFile(config, (text) => JSON.parse(text).ytdlp_channel === 'nightly');
      const installed = path.join(env.home.tools, 'yt-dlp');
      await until(() => fs.readFileSync(installed, 'utf8') === binary, 'the nightly build installed', 60_000);
      assert.ok(env.releases.state.requests.includes(`${release}/SHA2-256SUMS`));
      // The box reads the status again once the update has ended and shows the nightly build.
      await page.waitForFunction((version) => document.querySelector('#engineBox .engine-row')?.textContent
        .includes(version), tag, { timeout: 60_000 });
      assert.equal(await page.locator('#ytdlpChannel').inputValue(), 'nightly');

      const limit = page.locator('#speedLimit');
      assert.equal(await limit.inputValue(), '');
      await limit.fill('500k');
      await limit.press('Tab');
      await waitForFile(config, (text) => JSON.parse(text).speed_limit === '500K');
      await page.waitForFunction(() => document.querySelector('#speedLimit')?.value === '500K');

      // A limit yt-dlp would not read is refused with the reason, in the user's language; the stored one stays.
      await limit.fill('fast');
      await limit.press('Tab');
      await page.locator('#errorLine').waitFor();
      assert.equal(await page.locator('#errorLine').textContent(), 'Error: Invalid speed limit: fast. Use bytes per '
        + 'second, optionally with K, M or G, such as 500K or 4.2M.');
      await page.locator('#languageSelect').selectOption('de');
      assert.match(await page.locator('#errorLine').textContent(), /^Fehler: Ungültiges Geschwindigkeitslimit: fast\./);
      assert.equal(JSON.parse(fs.readFileSync(config, 'utf8')).speed_limit, '500K');
      assert.equal(await limit.inputValue(), '500K');

      await limit.fill('');
      await limit.press('Tab');
      await waitForFile(config, (text) => JSON.parse(text).speed_limit === null);
      assert.equal(JSON.parse(fs.readFileSync(config, 'utf8')).ytdlp_channel, 'nightly');
    } finally {
      await page.close();
      await env.stop();
    }
  });

test('a link with no usable engine fails at once with the explanation in the user\'s language', async () => {
  const env = await startAll();
  const page = await newPage(browser);
  try {
    // The tool folder has no yt-dlp; the search path's is Debian's 2023 one, too old to be used.
    fs.rmSync(path.join(env.home.tools, 'yt-dlp'));
    await openPanel(page, env.host);
    await page.locator('#languageSelect').selectOption('de');
    await page.fill('#mainInput', 'https://www.youtube.com/watch?v=abc');
    await page.click('#mainBtn');
    await page.locator('#errorLine').waitFor({ timeout: 60_000 });
    assert.equal(await page.locator('#errorLine').textContent(),
      'Fehler: Die Download-Engine (yt-dlp) ist noch nicht installiert. Verbinden Sie sich mit dem Internet und '
      + 'starten Sie Plenatrix neu, oder installieren Sie yt-dlp 2025.11.12 oder neuer.');
    assert.equal(fs.readdirSync(env.home.downloads).length, 0);
  } finally {
    await page.close();
    await env.stop();
  }
});
