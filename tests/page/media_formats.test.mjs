// The page's media format module: the files its checks accept and refuse and the formats it offers, read from
// the host's table, the loading of that table, and the real page using the table the host serves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { MEDIA_TABLE, TABLE_FILE } from './media_table.mjs';
import { loadMediaFormats, useMediaFormats, extensionsWith, entriesWith } from '../../page/media_formats.js';
import { isMediaPath, formatArgument, defaultFormat } from '../../page/media.js';
import { defaultExportFormat, exportFormats, mediaTypeOf } from '../../page/cutter/time.js';
import { startAll, launchBrowser, newPage, openPanel } from './support.mjs';

// Every extension the host knows, plus some it does not, each in lower, upper and mixed case.
const NAMES = [...MEDIA_TABLE.extensions.map((entry) => entry.extension), 'txt', 'html', 'json', 'mp', 'mp33', 'm4', '']
  .flatMap((ext) => [ext, ext.toUpperCase(), ext.charAt(0).toUpperCase() + ext.slice(1)]);

// The local inputs: what the page always took, and the common formats ffmpeg reads.
const LOCAL_INPUTS = ['mp4', 'mp3', 'png', 'jpg', 'gif', 'wav', 'm4a', 'webm', 'jpeg', 'webp', 'ico',
  'flac', 'ogg', 'opus', 'aac', 'wma', 'aiff', 'aif', 'mkv', 'mov', 'avi', 'm4v', 'ts', '3gp', 'wmv', 'flv', 'mpg',
  'mpeg', 'hevc'];

test('a local path is a media path exactly for the local inputs of the table, in any case', () => {
  const accepted = new Set(LOCAL_INPUTS);
  for (const ext of NAMES) {
    assert.equal(isMediaPath(`/home/u/clip.${ext}`), accepted.has(ext.toLowerCase()), ext);
    assert.equal(isMediaPath(`/home/u/../clip.${ext}`), false, ext);
  }
  assert.deepEqual(new Set(extensionsWith('page_input')), accepted);
  // Every file the open dialogs offer (the audio and video inputs) passes the page's own check.
  for (const entry of entriesWith('page_input').filter((e) => e.kind !== 'image')) {
    assert.equal(isMediaPath(`/x/a.${entry.extension}`), true, entry.extension);
  }
  for (const ext of ['bmp', 'svg', 'txt', 'mp3.part']) assert.equal(isMediaPath(`/x/a.${ext}`), false, ext);
});

test('the cutter editor starts with and offers the same export formats as before', () => {
  for (const ext of NAMES) {
    const lower = ext.toLowerCase();
    const path = `/home/u/clip.${ext}`;
    assert.equal(defaultExportFormat(path, true), ['mp4', 'webm'].includes(lower) ? lower : 'mp4', `${ext} video`);
    assert.equal(defaultExportFormat(path, false), ['mp3', 'm4a', 'wav'].includes(lower) ? lower : 'mp3', `${ext} audio`);
    assert.equal(mediaTypeOf(ext), ['mp4', 'webm'].includes(ext) ? 'video' : 'audio', ext);
  }
  assert.deepEqual(exportFormats(false), [['MP3', 'mp3'], ['M4A', 'm4a'], ['WAV', 'wav']]);
  assert.deepEqual(exportFormats(true), [['MP3', 'mp3'], ['M4A', 'm4a'], ['WAV', 'wav'], ['MP4', 'mp4'], ['WEBM', 'webm']]);
  assert.equal(defaultExportFormat(undefined, false), 'mp3');
  assert.equal(defaultExportFormat('/home/u/noext', true), 'mp4');
});

test('the format names sent to the host: only WebM audio is renamed; unknown pairs pass through', () => {
  const cases = [
    ['audio', 'webm', 'webm_audio'], ['video', 'webm', 'webm'], ['image', 'webm', 'webm'],
    ['audio', 'mp4', 'mp4'], ['video', 'mp3', 'mp3'], ['image', 'jpeg', 'jpeg'], ['text', 'webm', 'webm'],
  ];
  for (const [kind, format, expected] of cases) assert.equal(formatArgument(kind, format), expected, `${kind} ${format}`);
});

test('loading the table fetches /media-formats.json once; a failed answer leaves the table as it was', async () => {
  const asked = [];
  const serve = (status, body) => async (url, options) => {
    asked.push([url, options.credentials]);
    return { ok: status === 200, status, json: async () => body };
  };
  const small = {
    extensions: [{ extension: 'ogg', kind: 'audio', content_type: 'audio/ogg', uses: ['page_input'] }],
    targets: { audio: [{ extension: 'ogg', format: 'ogg' }] },
  };
  try {
    await loadMediaFormats(serve(200, small));
    assert.deepEqual(asked, [['/media-formats.json', 'same-origin']]);
    assert.equal(isMediaPath('/x/a.ogg'), true);
    assert.equal(isMediaPath('/x/a.mp3'), false);
    assert.equal(defaultFormat('audio'), 'ogg');
    await assert.rejects(loadMediaFormats(serve(404, null)), /media formats unavailable \(404\)/);
    assert.deepEqual(entriesWith('page_input').map((entry) => entry.extension), ['ogg']);
  } finally {
    useMediaFormats(MEDIA_TABLE);
  }
});

test('the host serves the table file and the page draws its format buttons from it', async () => {
  const env = await startAll();
  const browser = await launchBrowser();
  const page = await newPage(browser);
  try {
    await openPanel(page, env.host);
    const served = await page.evaluate(async () => (await fetch('/media-formats.json')).text());
    assert.equal(served, fs.readFileSync(TABLE_FILE, 'utf8'));
    const buttons = {};
    for (const kind of ['audio', 'video', 'image']) {
      await page.click(`[data-kind="${kind}"]`);
      buttons[kind] = await page.locator('[data-format]').allTextContents();
      assert.equal(await page.locator('.format-btn.active').textContent(), buttons[kind][0], kind);
    }
    assert.deepEqual(buttons, {
      audio: ['MP3', 'M4A', 'WAV', 'WEBM'], video: ['MP4', 'WEBM'], image: ['PNG', 'JPG', 'WEBP', 'ICO'],
    });
    assert.deepEqual(page.consoleLines.filter((line) => line.includes('media formats')), []);
  } finally {
    await page.context().close();
    await browser.close();
    await env.stop();
  }
});
