// Files a launch asked the window to open: the tab they go to, the input they fill and the error line for
// paths with nothing there; in the page against the real host, files opened while a conversion runs go in at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import './media_table.mjs';
import { startAll, launchBrowser, newPage, openPanel, makeTone, interceptEvents, holdCommand, until } from './support.mjs';
import { state } from '../../page/state.js';
import { showOpenedFiles } from '../../page/shell/open_files.js';

function open(before, opened) {
  Object.assign(state, { activeTab: 'single', inputText: 'before', errorKey: '', errorText: 'earlier', ...before });
  showOpenedFiles(opened);
  return { tab: state.activeTab, input: state.inputText, error: state.errorText };
}

// Under node the window operations a tab switch sends find no host; their failures are only logged.
test('one file goes to Convert, several to Batch, and missing ones are named on the error line', async (t) => {
  const { error, log } = console;
  console.error = () => {};
  console.log = () => {};
  t.after(() => Object.assign(console, { error, log }));
  const a = '/home/u/a.mp3';
  const b = '/home/u/B.MKV';
  const txt = '/home/u/notes.txt';
  const cases = [
    [{ activeTab: 'batch' }, { paths: [a], missing: [] }, { tab: 'single', input: a, error: '' }],
    [{ activeTab: 'single' }, { paths: [b], missing: [] }, { tab: 'single', input: b, error: '' }],
    [{ activeTab: 'cutter' }, { paths: [a, b], missing: [] }, { tab: 'batch', input: `${a}\n${b}`, error: '' }],
    [{ activeTab: 'single' }, { paths: [a, txt, b], missing: [] }, { tab: 'batch', input: `${a}\n${b}`, error: '' }],
    [{ activeTab: 'extension' }, { paths: [a], missing: ['/x/gone.mp3', '/x/lost.wav'] },
      { tab: 'single', input: a, error: 'File not found: /x/gone.mp3, /x/lost.wav' }],
    [{ activeTab: 'batch' }, { paths: [], missing: ['/x/gone.mp3'] },
      { tab: 'batch', input: 'before', error: 'File not found: /x/gone.mp3' }],
    [{ activeTab: 'batch' }, { paths: [], missing: [] }, { tab: 'batch', input: 'before', error: 'earlier' }],
    [{ activeTab: 'batch' }, null, { tab: 'batch', input: 'before', error: 'earlier' }],
  ];
  for (const [before, opened, expected] of cases) {
    assert.deepEqual(open(before, opened), expected, `${before.activeTab} ${JSON.stringify(opened)}`);
  }
  await new Promise((resolve) => setTimeout(resolve, 100));  // the switches' window operations have failed
});

// The headless host has no window and never has opened files: the test answers the window operation in its
// place, as the window's shell would after a launch.
test('files opened while a conversion runs go to their tab at once; the conversion goes on to its result', async () => {
  const env = await startAll();
  const browser = await launchBrowser();
  try {
    const page = await newPage(browser);
    let opened = null;
    let taken = 0;
    await page.route('**/window/take_opened_files', (route) => {
      taken += 1;
      const answer = opened;
      opened = null;
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: answer }) });
    });
    const events = await interceptEvents(page);
    await openPanel(page, env.host);
    await until(() => taken >= 1, 'the page to ask for the files when its event socket opened');

    const source = makeTone(path.join(env.home.media, 'tone.wav'), 1);
    const job = await holdCommand(page, 'download_media_stream');
    await page.click('[data-kind="audio"]');
    await page.fill('#mainInput', source);
    await page.click('#mainBtn');
    await job.arrival;

    const a = path.join(env.home.media, 'a.mp3');
    const b = path.join(env.home.media, 'b.mkv');
    opened = { paths: [a, b], missing: [] };
    await events.send('open-files', null);
    await until(() => opened === null, 'the page to take the files');
    await page.locator('#batchTab.active').waitFor({ timeout: 30_000 });
    assert.equal(await page.inputValue('#batchInput'), `${a}\n${b}`);

    job.release();
    await page.waitForFunction(() => /^✅ Saved tone[^/]*\.mp3 in \//.test(document.querySelector('.toast')?.textContent ?? ''),
      null, { timeout: 60_000 });
    assert.equal(await page.locator('#resultDialog').count(), 0);
  } finally {
    await browser.close();
    await env.stop();
  }
});
