// Failures explained on the page: the host alone matches a failure against its table (core/failure_explanations.json)
// and its events carry the reason it found, the last meaningful line and the text's catalogue entry; the page
// shows the reason's explanation from the catalogue in its language, else the line, told by its entry when the
// line is the whole message. Command replies carry the entry of their text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { TEXTS } from './texts_file.mjs';
import { state } from '../../page/state.js';
import { failureText } from '../../page/jobs/failure_text.js';
import { failureOf } from '../../page/jobs/store.js';
import {
  startAll, launchBrowser, newPage, openPanel, invokeFromPage, recordEvents, jobEvents, waitForText, until,
} from './support.mjs';

const text = (key, language) => TEXTS.texts[key][language];

test('a failure is shown by the reason the host found, else by its line, in the page\'s language', () => {
  const cases = [
    // The reason's explanation and its hint.
    ['de', { message: 'ERROR: No space left on device', line: 'ERROR: No space left on device' }, 'no_space',
      { text: text('failureNoSpace', 'de'), hint: text('failureNoSpaceHint', 'de') }],
    ['en', { message: 'x', line: 'x' }, 'http_403', { text: text('failureHttp403', 'en'), hint: text('failureHttp403Hint', 'en') }],
    // No advice for a removed video.
    ['zh', { message: 'gone', line: 'gone' }, 'removed_unavailable', { text: text('failureRemovedUnavailable', 'zh'), hint: null }],
    // A language the catalogue lacks reads English.
    ['xx', { message: 'full', line: 'full' }, 'no_space', { text: text('failureNoSpace', 'en'), hint: text('failureNoSpaceHint', 'en') }],
    // No reason: the line; told through its entry when the line is the whole message.
    ['de', { message: 'ERROR: [generic] None: Unable to extract title\n', line: 'ERROR: [generic] None: Unable to extract title' },
      null, { text: 'ERROR: [generic] None: Unable to extract title', hint: null }],
    ['de', { message: 'File not found: /a b', line: 'File not found: /a b', key: 'hostFileNotFound', args: ['/a b'] }, null,
      { text: 'Datei nicht gefunden: /a b', hint: null }],
    ['de', { message: 'FFmpeg failed: x\nlast words', line: 'last words', key: 'hostFfmpegFailed', args: ['x\nlast words'] },
      null, { text: 'last words', hint: null }],
    // A reason the catalogue does not explain: the line.
    ['fr', { message: 'odd', line: 'odd' }, 'no_such_reason', { text: 'odd', hint: null }],
  ];
  try {
    for (const [language, failure, reason, expected] of cases) {
      state.language = language;
      assert.deepEqual(failureText(failureOf(failure), reason), expected, `${language} ${reason} ${failure.message}`);
    }
  } finally {
    state.language = 'en';
  }
});

test('a failure the page settles itself has its last written line and keeps the entry of its text', () => {
  assert.deepEqual(failureOf({ code: 'not_found', message: 'first\n  second  \n\n', key: 'hostFileNotFound', args: ['/a'] }),
    { code: 'not_found', message: 'first\n  second  \n\n', line: 'second', key: 'hostFileNotFound', args: ['/a'] });
  assert.deepEqual(failureOf({ message: 'only' }), { code: 'failed', message: 'only', line: 'only', key: null, args: [] });
});

test('a real failed job carries its reason, line and entry, and its row explains it in the page\'s language', async () => {
  const env = await startAll();
  const browser = await launchBrowser();
  const page = await newPage(browser);
  try {
    const seen = await recordEvents(page);
    await openPanel(page, env.host);
    // A command reply names the entry of its text and the values of its slots next to the unchanged members.
    assert.deepEqual(await invokeFromPage(page, 'download_media_stream',
      { url: '/nonexistent/clip.mp3', format: 'mp3', isTemp: false }),
    { error: 'File not found: /nonexistent/clip.mp3', code: 'not_found', key: 'hostFileNotFound',
      args: ['/nonexistent/clip.mp3'] });

    // Bytes that are no media: ffmpeg fails, and the host finds why.
    const broken = path.join(env.home.media, 'broken.mp3');
    fs.writeFileSync(broken, 'this is not audio at all '.repeat(40));
    await page.fill('#mainInput', broken);
    await page.click('#mainBtn');
    const failedEvent = () => seen.find((e) => e.event === 'job-progress' && e.payload?.stage === 'failed'
      && e.payload?.source === broken);
    await until(() => failedEvent() !== undefined, 'the job to fail');
    const final = failedEvent().payload;
    assert.equal(jobEvents(seen, final.id).at(-1), final);
    assert.equal(final.reason, 'conversion_failed');
    assert.equal(final.error.code, 'tool_failed');
    assert.equal(typeof final.error.message, 'string');
    assert.equal(typeof final.error.line, 'string');
    assert.notEqual(final.error.line, '');
    assert.ok(final.error.message.includes(final.error.line), final.error.message);
    await waitForText(page, '.job-reason', text('failureConversionFailed', 'en'));
    await page.selectOption('#languageSelect', 'de');
    await waitForText(page, '.job-reason', text('failureConversionFailed', 'de'));
    await waitForText(page, '.job-hint', text('failureConversionFailedHint', 'de'));
  } finally {
    await page.context().close();
    await browser.close();
    await env.stop();
  }
});

test('without the catalogue the page still starts and says why', async () => {
  const env = await startAll();
  const browser = await launchBrowser();
  const page = await newPage(browser);
  try {
    await page.route('**/texts.json', (route) => route.fulfill({ status: 500, body: 'no' }));
    await openPanel(page, env.host);
    assert.ok(page.consoleLines.some((line) => line.includes('Failed to load the texts')), page.consoleLines.join('\n'));
    // The screens work: the media formats arrived and the format buttons are drawn.
    assert.ok(await page.locator('[data-format]').count() > 0);
  } finally {
    await page.context().close();
    await browser.close();
    await env.stop();
  }
});
