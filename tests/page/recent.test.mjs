// The Recent screen in chromium against the real headless host: the history the host kept, newest first,
// with outcomes and times, entries whose file is gone dimmed, Show in folder, Remove and Clear; the list
// follows finished jobs; the host learns the page's language for its desktop notices.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeHome, startHost, startReleaseServer, launchBrowser, newPage, openPanel, interceptEvents, makeTone,
  waitForText, until, invokeFromPage,
} from './support.mjs';

let browser;
let home;
let releases;
let host;
let kept;
let gone;

// The history a host of an earlier day left: a finished download whose file is there, one whose file was
// deleted since, a failure and a cancelled job, newest first.
function writeHistory() {
  kept = makeTone(path.join(home.downloads, 'kept tone.mp3'), 1);
  gone = path.join(home.downloads, 'deleted since.mp3');
  const entry = (id, title, file, outcome, at) => ({
    id, title, path: file, source: `https://example.org/${id}`, kind: 'download', outcome, at,
  });
  const entries = [
    entry('job-4', 'Kept <b>tone</b>', kept, 'done', '2026-12-01T10:04:00Z'),
    entry('job-3', 'Deleted since', gone, 'done', '2026-12-01T10:03:00Z'),
    entry('job-2', 'Broken link', null, 'failed', '2026-12-01T10:02:00Z'),
    entry('job-1', 'Stopped one', null, 'cancelled', '2026-12-01T10:01:00Z'),
  ];
  const data = path.join(home.data, 'Brindlewick', 'Vantorix');
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, 'history.json'), JSON.stringify(entries));
}

before(async () => {
  browser = await launchBrowser();
  home = makeHome();
  writeHistory();
  releases = await startReleaseServer();
  host = await startHost(home, {
    PLENATRIX_API_HOST: releases.origin,
    PLENATRIX_DOWNLOAD_HOST: releases.origin,
    PLENATRIX_RELEASE_OWNER: 'plenatrix-tests',
  });
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await releases?.close();
  home?.remove();
});

async function recentPage({ events = false } = {}) {
  const page = await newPage(browser);
  const injector = events ? await interceptEvents(page) : null;
  await openPanel(page, host);
  await page.click('#recentBtn');
  await page.locator('.recent-box').waitFor();
  return { page, injector };
}

const rows = (page) => page.$$eval('.recent-item', (items) => items.map((item) => ({
  id: item.dataset.id,
  name: item.querySelector('.recent-name').textContent,
  outcome: item.querySelector('.recent-outcome').textContent,
  at: item.querySelector('time').getAttribute('datetime'),
  gone: item.classList.contains('recent-gone'),
  showDisabled: item.querySelector('.recent-show').disabled,
})));

// The host's own answer, asked as the page asks: with its token header.
const hostHistory = async (page) => (await invokeFromPage(page, 'get_history')).ok;

test('the Recent list shows the kept history newest first, a gone file dimmed without Show in folder', async () => {
  const { page } = await recentPage();
  try {
    assert.equal(await page.locator('#recentBtn').textContent(), '🕘 Recent');
    assert.deepEqual(await rows(page), [
      { id: 'job-4', name: 'Kept <b>tone</b>', outcome: 'Finished', at: '2026-12-01T10:04:00Z', gone: false, showDisabled: false },
      { id: 'job-3', name: 'Deleted since', outcome: 'Finished', at: '2026-12-01T10:03:00Z', gone: true, showDisabled: true },
      { id: 'job-2', name: 'Broken link', outcome: 'Failed', at: '2026-12-01T10:02:00Z', gone: false, showDisabled: true },
      { id: 'job-1', name: 'Stopped one', outcome: 'Cancelled', at: '2026-12-01T10:01:00Z', gone: false, showDisabled: true },
    ]);
    assert.equal(await page.locator('.recent-item b').count(), 0);
    // The time as the page's language writes it, in the computer's zone.
    const shown = await page.locator('[data-id="job-4"] time').textContent();
    const expected = await page.evaluate(() => new Intl.DateTimeFormat('en', { dateStyle: 'short', timeStyle: 'short' })
      .format(new Date('2026-12-01T10:04:00Z')));
    assert.equal(shown, expected);

    await page.click('[data-id="job-4"] .recent-show');
    await until(() => page.invoked.some((c) => c.name === 'show_file_in_folder'), 'Show in folder');
    assert.deepEqual(page.invoked.find((c) => c.name === 'show_file_in_folder').args, { path: kept });

    // "Open" on a kept file: the host opens what its history says a job made; a gone file's is disabled, and a
    // job that made nothing has none.
    const openStates = await page.$$eval('.recent-item', (items) => items.map((item) =>
      item.querySelector('.recent-file-open')?.disabled ?? 'none'));
    assert.deepEqual(openStates, [false, true, 'none', 'none']);
    const opened = page.waitForResponse((r) => r.url().endsWith('/invoke/open_file'));
    await page.click('[data-id="job-4"] .recent-file-open');
    const reply = await (await opened).json();
    assert.ok(Object.hasOwn(reply, 'ok') && !Object.hasOwn(reply, 'error'), JSON.stringify(reply));
    assert.deepEqual(page.invoked.find((c) => c.name === 'open_file').args, { path: kept });
    assert.equal(await page.locator('#errorLine').count(), 0);
  } finally {
    await page.context().close();
  }
});

test('in "pl" the Recent screen speaks Polish and the host is told the language', async () => {
  const page = await newPage(browser);
  try {
    await openPanel(page, host);
    await until(() => page.invoked.some((c) => c.name === 'set_page_language'), 'the language at start');
    assert.deepEqual(page.invoked.find((c) => c.name === 'set_page_language').args, { language: 'en' });
    await page.selectOption('#languageSelect', 'pl');
    await until(() => page.invoked.filter((c) => c.name === 'set_page_language').length === 2, 'the new language');
    assert.deepEqual(page.invoked.filter((c) => c.name === 'set_page_language')[1].args, { language: 'pl' });
    await page.click('#recentBtn');
    await waitForText(page, '.recent-title', 'Ostatnie zadania');
    assert.equal(await page.locator('[data-id="job-2"] .recent-outcome').textContent(), 'Niepowodzenie');
    assert.equal(await page.locator('[data-id="job-2"] .recent-remove').textContent(), 'Usuń');
    assert.equal(await page.locator('#recentClearBtn').textContent(), 'Wyczyść');
  } finally {
    await page.evaluate(() => localStorage.removeItem('plenatrix_lang')).catch(() => {});
    await page.context().close();
  }
});

test('a final job event makes the open Recent list ask the host again; progress does not', async () => {
  const { page, injector } = await recentPage({ events: true });
  try {
    const asked = () => page.invoked.filter((c) => c.name === 'get_history').length;
    await until(() => asked() === 1, 'the first load');
    const event = { id: 'x', parent: null, kind: 'download', title: 'X', source: 'x', percent: 50 };
    await injector.send('job-progress', { ...event, stage: 'downloading' });
    await injector.send('job-progress', { ...event, id: 'e', parent: 'batch-1', stage: 'done', path: null });
    await injector.send('job-progress', { ...event, stage: 'failed', error: { code: 'failed', message: 'm' }, reason: null });
    await until(() => asked() === 2, 'the reload after the final event');
    // The events before the final one asked nothing: had they, the count would have gone past two.
    await injector.send('job-progress', { ...event, stage: 'cancelled' });
    await until(() => asked() === 3, 'the reload after the next final event');
  } finally {
    await page.context().close();
  }
});

test('Remove takes one entry away and Clear all of them, in the host as on screen', async () => {
  const { page } = await recentPage();
  try {
    await page.click('[data-id="job-3"] .recent-remove');
    await until(async () => (await rows(page)).length === 3, 'the removed entry to go');
    assert.deepEqual((await rows(page)).map((r) => r.id), ['job-4', 'job-2', 'job-1']);
    assert.deepEqual((await hostHistory(page)).map((e) => e.id), ['job-4', 'job-2', 'job-1']);

    // Clear asks first: Cancel keeps the list, the dialog's Clear empties it.
    await page.click('#recentClearBtn');
    await waitForText(page, '.confirm-overlay.visible .confirm-text',
      'Clear the list of recent jobs? The files stay where they are.');
    assert.equal(await page.locator('.confirm-overlay.visible .confirm-yes').textContent(), 'Clear');
    await page.click('#confirmCancel');
    assert.deepEqual((await hostHistory(page)).map((e) => e.id), ['job-4', 'job-2', 'job-1']);
    assert.equal((await rows(page)).length, 3);
    await page.click('#recentClearBtn');
    await page.locator('.confirm-overlay.visible').waitFor();
    await page.click('#confirmYes');
    await waitForText(page, '.recent-empty', 'No finished jobs yet');
    assert.deepEqual(await hostHistory(page), []);
    assert.equal(await page.isDisabled('#recentClearBtn'), true);
  } finally {
    await page.context().close();
  }
});

test('a local WAV converted to MP3 by the real host appears at the top of the open Recent list', async () => {
  const { page } = await recentPage();
  try {
    await page.locator('.recent-item, .recent-empty').first().waitFor();
    const before = (await rows(page)).length;
    const source = makeTone(path.join(home.media, 'fresh tone.wav'), 1);
    const reply = await invokeFromPage(page, 'download_media_stream',
      { url: source, format: 'mp3', isTemp: false, rangeStart: null, rangeEnd: null });
    assert.equal(typeof reply.ok, 'string', JSON.stringify(reply));
    await until(async () => (await rows(page)).length === before + 1, 'the finished job in the list');
    const [top] = await rows(page);
    assert.deepEqual({ outcome: top.outcome, gone: top.gone, showDisabled: top.showDisabled },
      { outcome: 'Finished', gone: false, showDisabled: false });
    const [entry] = await hostHistory(page);
    assert.deepEqual({ path: entry.path, source: entry.source, kind: entry.kind, exists: entry.exists },
      { path: reply.ok, source, kind: 'convert', exists: true });
  } finally {
    await page.context().close();
  }
});
