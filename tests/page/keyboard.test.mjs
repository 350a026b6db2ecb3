// The page without a mouse against the real headless host: Enter in the Convert field converts, Ctrl+1..4
// switch tabs, Ctrl+V into the window pastes into the active tab, Ctrl+O asks for a file, ? lists the keys;
// in the editor the arrows, I, O, Space and Enter select a range, play it and export it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startAll, launchBrowser, newPage, openPanel, until, waitForText, withoutJobId } from './support.mjs';

let browser;
let env;
before(async () => {
  browser = await launchBrowser();
  env = await startAll();
});
after(async () => {
  await browser?.close();
  await env?.stop();
});

async function panelPage() {
  const page = await newPage(browser);
  // The headless host has no window; the viewport follows the sizes the page asks for.
  await page.route('**/window/set_size', async (route) => {
    const { width, height } = JSON.parse(route.request().postData() || '{}');
    await page.setViewportSize({ width, height });
    await route.continue();
  });
  await openPanel(page, env.host);
  return page;
}

const activeTab = (page) => page.evaluate(() => document.querySelector('[role="tab"][aria-selected="true"]')?.id);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

function probeDuration(file) {
  return Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]));
}

test('Enter in the Convert field converts the typed file; the kind and format are chosen with the keyboard', async () => {
  const source = path.join(env.home.media, 'typed tone.wav');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'sine=frequency=440:duration=2', source]);
  const page = await panelPage();
  try {
    await page.focus('[data-kind="audio"]');
    await page.keyboard.press('Enter');
    await until(async () => (await page.getAttribute('[data-kind="audio"]', 'aria-checked')) === 'true', 'audio');
    // The focus stays on the chosen control although the panel is drawn anew.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.kind), 'audio');
    await page.focus('#mainInput');
    await page.keyboard.type(source);
    await page.keyboard.press('Enter');
    await waitForText(page, '.toast', `✅ Saved typed tone_1.mp3 in ${env.home.downloads}`, 60_000);
    const call = page.invoked.find((c) => c.name === 'download_media_stream');
    assert.ok(call, 'Enter started no conversion');
    assert.deepEqual(withoutJobId(call.args), { url: source, format: 'mp3', isTemp: false, rangeStart: null, rangeEnd: null });
    // No dialog takes the focus: the keyboard stays in the field, ready for the next link.
    assert.equal(await page.locator('#resultDialog').count(), 0);
    assert.equal(await focusedId(page), 'mainInput');
    assert.ok(fs.existsSync(path.join(env.home.downloads, 'typed tone_1.mp3')));
  } finally {
    await page.context().close();
  }
});

test('Ctrl+1..4 switch tabs, Ctrl+V pastes the link into the active tab, Ctrl+O asks for a file, ? lists the keys', async () => {
  const page = await panelPage();
  try {
    const cases = [['Control+2', 'batchTab'], ['Control+3', 'optionsTab'], ['Control+4', 'cutterTab'],
      ['Control+1', 'convertTab']];
    for (const [keys, tab] of cases) {
      await page.keyboard.press(keys);
      await until(async () => (await activeTab(page)) === tab, `${keys} to show ${tab}`);
    }

    // No field has the focus: a pasted link goes into the active tab's field, from Options into Convert's.
    const paste = (text) => page.evaluate((value) => {
      document.activeElement?.blur();
      const transfer = new DataTransfer();
      transfer.setData('text/plain', value);
      document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
    }, text);
    await page.keyboard.press('Control+3');
    await until(async () => (await activeTab(page)) === 'optionsTab', 'Options');
    await paste('  https://www.youtube.com/watch?v=abc123def45 \n');
    await until(async () => (await activeTab(page)) === 'convertTab', 'the paste to show Convert');
    assert.equal(await page.inputValue('#mainInput'), 'https://www.youtube.com/watch?v=abc123def45');
    assert.equal(await focusedId(page), 'mainInput');
    assert.equal(await page.isEnabled('#mainBtn'), true);
    await page.keyboard.press('Control+2');
    await until(async () => (await activeTab(page)) === 'batchTab', 'Batch');
    await paste('https://example.org/a');
    assert.equal(await page.inputValue('#batchInput'), 'https://example.org/a');

    // The headless host answers the file dialog as cancelled.
    const picked = page.waitForResponse((r) => r.url().endsWith('/invoke/select_local_file'));
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+O');
    await picked;
    assert.equal(await activeTab(page), 'convertTab');

    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('?');
    await page.locator('.keys-card').waitFor();
    assert.equal(await page.locator('.keys-table tr').count(), 11);
    assert.equal(await focusedId(page), 'keysClose');
    await page.keyboard.press('Escape');
    await page.locator('.keys-card').waitFor({ state: 'hidden' });
  } finally {
    await page.context().close();
  }
});

test('in the editor the arrows, I and O select a range, Space plays and pauses it and Enter exports it', async () => {
  const tone = path.join(env.home.media, 'keys tone.wav');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'aevalsrc=0.9*sin(2*PI*90*t):s=22050:d=8', tone]);
  const page = await panelPage();
  try {
    const opened = await page.evaluate((file) => import('/cutter/editor.js').then((m) => m.openEditor(file))
      .then(() => 'open', (error) => String(error)), tone);
    assert.equal(opened, 'open');
    await page.waitForFunction(() => document.getElementById('waveCanvas')?.width > 0);
    const editor = (keys) => page.evaluate((names) => import('/cutter/editor_state.js').then(({ state }) =>
      Object.fromEntries(names.map((name) => [name, name === 'time' ? state.mediaElement?.currentTime : state[name]]))),
    keys);
    await page.focus('#waveCanvas');
    await page.keyboard.press('ArrowRight');
    await until(async () => Math.abs((await editor(['time'])).time - 1) < 0.01, 'the playhead at 1 s');
    await page.keyboard.press('i');
    await page.keyboard.press('Shift+ArrowRight');
    await until(async () => Math.abs((await editor(['time'])).time - 8) < 0.01, 'the playhead at the end');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('o');
    assert.equal(await page.inputValue('#startTimeInput'), '1.00s');
    assert.equal(await page.inputValue('#endTimeInput'), '5.00s');
    assert.match(await page.getAttribute('#waveCanvas', 'aria-valuetext'), /selection 1\.00s to 5\.00s$/);

    await page.keyboard.press(' ');
    await until(async () => (await editor(['playing'])).playing === true, 'Space to play');
    await page.keyboard.press(' ');
    await until(async () => (await editor(['playing'])).playing === false, 'Space to pause');

    await page.keyboard.press('Enter');
    await waitForText(page, '.toast', `✅ Saved keys tone_cut.wav in ${env.home.downloads}`, 60_000);
    const call = page.invoked.find((c) => c.name === 'slice_media');
    assert.ok(call, 'Enter exported nothing');
    assert.equal(call.args.startTime, 1);
    assert.equal(call.args.duration, 4);
    const file = path.join(env.home.downloads, 'keys tone_cut.wav');
    assert.ok(fs.existsSync(file), 'keys tone_cut.wav');
    assert.ok(Math.abs(probeDuration(file) - 4) < 0.05, `length ${probeDuration(file)}`);
  } finally {
    await page.context().close();
  }
});
