// Local files on the Convert tab against the real headless host: the picker in the input field, the common
// input formats taken by the path check and by drops, and a FLAC converted to MP3 by the real ffmpeg.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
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
  await openPanel(page, env.host);
  return page;
}

const picks = (page) => page.invoked.filter((call) => call.name === 'select_local_file').length;

test('the picker icon opens the file dialog; the empty field takes typing, and says it takes a link', async () => {
  const page = await panelPage();
  try {
    assert.equal(await page.getAttribute('#mainInput', 'placeholder'), 'Paste a link or choose a file');
    assert.equal(await page.getAttribute('#pickFileBtn', 'aria-label'), 'Choose a file');
    // The headless host has no dialog and answers as a cancelled one.
    const answered = page.waitForResponse((r) => r.url().endsWith('/invoke/select_local_file'));
    await page.click('#pickFileBtn');
    assert.deepEqual(await (await answered).json(), { ok: null });
    assert.equal(picks(page), 1);
    assert.equal(await page.inputValue('#mainInput'), '');
    await until(() => page.evaluate(() => document.activeElement?.id === 'mainInput'), 'the field to take the focus');

    // A click on the empty field only puts the caret there.
    await page.click('#mainInput');
    await page.keyboard.type('/home/u/typed.flac');
    assert.equal(await page.inputValue('#mainInput'), '/home/u/typed.flac');
    assert.equal(await page.isEnabled('#mainBtn'), true);
    await page.click('#mainInput');
    await page.keyboard.press('End');
    await page.keyboard.type('x');
    assert.equal(await page.inputValue('#mainInput'), '/home/u/typed.flacx');
    assert.equal(picks(page), 1);
    await page.click('[data-tab="batch"]');
    assert.equal(await page.getAttribute('#batchInput', 'placeholder'),
      'Paste links or file paths, one per line, or drop files here');
  } finally {
    await page.context().close();
  }
});

test('the kind and format chosen are there again at the next start', async () => {
  const page = await panelPage();
  try {
    await page.click('[data-kind="audio"]');
    await page.click('[data-format="wav"]');
    await page.reload();
    await page.locator('.tab-bar').waitFor({ state: 'visible', timeout: 60_000 });
    assert.equal(await page.getAttribute('[data-kind="audio"]', 'aria-checked'), 'true');
    assert.equal(await page.getAttribute('[data-format="wav"]', 'aria-checked'), 'true');
    // A remembered format the table no longer offers is dropped for the kind's first one.
    await page.evaluate(() => localStorage.setItem('plenatrix_format', JSON.stringify({ kind: 'audio', format: 'xyz' })));
    await page.reload();
    await page.locator('.tab-bar').waitFor({ state: 'visible', timeout: 60_000 });
    assert.equal(await page.getAttribute('[data-kind="video"]', 'aria-checked'), 'true');
  } finally {
    await page.context().close();
  }
});

test('a file chosen in the dialog becomes the Convert input', async () => {
  const page = await panelPage();
  try {
    const chosen = path.join(env.home.media, 'chosen song.flac');
    // The dialog's answer as the desktop host gives it when the user picks a file.
    await page.route('**/invoke/select_local_file', (route) => route.fulfill({
      contentType: 'application/json', body: JSON.stringify({ ok: chosen }),
    }));
    await page.click('#pickFileBtn');
    await until(async () => (await page.inputValue('#mainInput')) === chosen, 'the chosen path in the field');
    assert.equal(await page.isEnabled('#mainBtn'), true);
    assert.equal(picks(page), 1);
  } finally {
    await page.context().close();
  }
});

test('the page served by the host takes the common input formats, typed or dropped, and refuses others', async () => {
  const page = await panelPage();
  try {
    const cases = [
      ['flac', true], ['ogg', true], ['opus', true], ['aac', true], ['wma', true], ['aiff', true], ['M4A', true],
      ['mkv', true], ['mov', true], ['avi', true], ['m4v', true], ['ts', true], ['3gp', true], ['WMV', true],
      ['flv', true], ['mpg', true], ['hevc', true], ['mp3', true], ['webm', true], ['png', true],
      ['bmp', false], ['txt', false], ['flac.part', false],
    ];
    const checked = await page.evaluate(async (exts) => {
      const { isMediaPath } = await import('/media.js');
      return exts.map((ext) => isMediaPath(`/home/u/track.${ext}`));
    }, cases.map(([ext]) => ext));
    assert.deepEqual(checked, cases.map(([, accepted]) => accepted));
    for (const [ext, accepted] of cases) {
      await page.fill('#mainInput', 'before');
      const file = `/home/u/track.${ext}`;
      await page.evaluate((uri) => {
        const transfer = new DataTransfer();
        transfer.setData('text/uri-list', uri);
        window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, pathToFileURL(file).href);
      if (accepted) await until(async () => (await page.inputValue('#mainInput')) === file, `the dropped ${ext}`);
      else assert.equal(await page.inputValue('#mainInput'), 'before', ext);
    }
  } finally {
    await page.context().close();
  }
});

test('a FLAC file typed into the Convert tab is converted to MP3 by the host', async () => {
  const source = path.join(env.home.media, 'sine tone.flac');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'sine=frequency=440:duration=2', source]);
  const page = await panelPage();
  try {
    await page.click('[data-kind="audio"]');
    await page.fill('#mainInput', source);
    await page.click('#mainBtn');
    const saved = path.join(env.home.downloads, 'sine tone_1.mp3');
    await waitForText(page, '.toast', `✅ Saved sine tone_1.mp3 in ${env.home.downloads}`, 60_000);
    const call = page.invoked.find((c) => c.name === 'download_media_stream');
    assert.deepEqual(withoutJobId(call.args), { url: source, format: 'mp3', isTemp: false, rangeStart: null, rangeEnd: null });
    const probed = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name:format=duration',
      '-of', 'default=noprint_wrappers=1', saved]).toString();
    assert.match(probed, /codec_name=mp3/);
    const duration = Number(/duration=([\d.]+)/.exec(probed)[1]);
    assert.ok(duration > 1.9 && duration < 2.2, probed);
    assert.ok(fs.statSync(saved).size > 0);
  } finally {
    await page.context().close();
  }
});

test('links to this computer get one explained message, whichever way the address is written', async () => {
  const page = await panelPage();
  try {
    const explained = 'Links to this computer or the local network cannot be downloaded: paste the link of a web '
      + 'page, or choose the file itself';
    for (const link of ['http://127.0.0.1:8080/video.mp4', 'http://localhost/watch?v=1', 'http://192.168.0.7/a.mp3']) {
      await page.fill('#mainInput', link);
      await page.click('#mainBtn');
      await until(async () => ((await page.locator('#errorLine').textContent().catch(() => '')) ?? '').includes(explained),
        `the explained message for ${link}`);
    }
    assert.equal(page.invoked.filter((call) => call.name === 'download_media_stream').length, 0);
  } finally {
    await page.context().close();
  }
});
