// The Cutter tab and the waveform editor against the headless host: opening files and links, the
// window sizes, typed times, the mouse on the canvas, exports, the cuts list and leaving the editor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  startAll, launchBrowser, newPage, openPanel, until, waitForText, withoutJobId, interceptEvents, SCREENSHOT_DIR,
} from './support.mjs';

let env;
let browser;
let page;
let dialogs;
let events;
const media = {};

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

function probeDuration(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of',
    'default=noprint_wrappers=1:nokey=1', file]);
  return Number(String(out).trim());
}

// The entry names and sizes of a ZIP archive, from its central directory.
function zipEntries(file) {
  const bytes = fs.readFileSync(file);
  let end = bytes.length - 22;
  while (end >= 0 && bytes.readUInt32LE(end) !== 0x06054b50) end -= 1;
  assert.ok(end >= 0, `${file} has no end-of-central-directory record`);
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = [];
  for (let i = 0; i < count; i += 1) {
    assert.equal(bytes.readUInt32LE(at), 0x02014b50, 'central directory entry');
    const size = bytes.readUInt32LE(at + 24);
    const nameLength = bytes.readUInt16LE(at + 28);
    const extra = bytes.readUInt16LE(at + 30);
    const comment = bytes.readUInt16LE(at + 32);
    entries.push({ name: bytes.toString('utf8', at + 46, at + 46 + nameLength), size });
    at += 46 + nameLength + extra + comment;
  }
  return entries;
}

// The page's own state, read through the same module instance the page runs.
function editorState(fields) {
  return page.evaluate(async (names) => {
    const { state } = await import('/core.js');
    const picked = {};
    for (const name of names) picked[name] = state[name];
    if (state.mediaElement) picked.currentTime = state.mediaElement.currentTime;
    return picked;
  }, fields);
}

// A drop of one file on the window, the way the web view reports files dropped from a file manager.
async function dropFile(file) {
  await page.evaluate((uri) => {
    const transfer = new DataTransfer();
    transfer.setData('text/uri-list', uri);
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, pathToFileURL(file).href);
}

// Clicks and waits until the window operations the click started have ended with "center".
async function clickAndCenter(selector) {
  const centered = page.waitForResponse((response) => response.url().endsWith('/window/center'));
  await page.click(selector);
  await centered;
}

async function toCutterTab() {
  if (await page.locator('#editor').count()) await clickAndCenter('#editorBackBtn');
  await page.locator('.tab-bar').waitFor({ state: 'visible' });
  await clickAndCenter('#cutterTab');
  await page.locator('#cutterDropZone').waitFor({ state: 'visible' });
}

async function openFile(file) {
  await toCutterTab();
  page.invoked.length = 0;
  await dropFile(file);
  await page.locator('#editor').waitFor({ state: 'visible', timeout: 60_000 });
  await page.waitForFunction(() => document.getElementById('waveCanvas')?.width > 0);
}

function windowCalls() {
  return page.invoked.filter((call) => call.kind === 'window').map((call) => [call.name, call.args]);
}

async function typeTime(which, text) {
  const field = page.locator(`#${which}TimeInput`);
  await field.fill(text);
  await field.press('Enter');
}

async function canvasBox() {
  return page.locator('#waveCanvas').boundingBox();
}

// The x of a time on the canvas, in page coordinates.
async function xOf(time) {
  const box = await canvasBox();
  const s = await editorState(['viewStart', 'viewEnd']);
  return box.x + 8 + ((time - s.viewStart) / (s.viewEnd - s.viewStart)) * (box.width - 16);
}

function downloads() {
  return fs.readdirSync(env.home.downloads);
}

before(async () => {
  env = await startAll();
  media.audio = path.join(env.home.media, 'tone.wav');
  // Tones with a swelling loudness, so that the waveform has a shape.
  ffmpeg(['-f', 'lavfi', '-i', 'aevalsrc=0.9*sin(2*PI*90*t)*(0.15+0.85*abs(sin(PI*t/7))):s=22050:d=100', media.audio]);
  media.video = path.join(env.home.media, 'clip.webm');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=10:duration=6', '-f', 'lavfi', '-i', 'aevalsrc=0.9*sin(2*PI*110*t)*abs(sin(PI*t/2)):s=48000:d=6',
    '-shortest', '-c:v', 'libvpx', '-deadline', 'realtime', '-b:v', '200k', '-c:a', 'libopus', media.video]);
  media.silent = path.join(env.home.media, 'silent.webm');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=2', '-c:v', 'libvpx', '-deadline', 'realtime', media.silent]);
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });

  browser = await launchBrowser();
  page = await newPage(browser);
  dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.accept().catch(() => {});
  });
  // The headless host has no window; let the browser's viewport follow the sizes the page asks for.
  await page.route('**/window/set_size', async (route) => {
    const { width, height } = JSON.parse(route.request().postData() || '{}');
    await page.setViewportSize({ width, height });
    await route.continue();
  });
  events = await interceptEvents(page);
  await openPanel(page, env.host);
});

after(async () => {
  await browser?.close();
  await env?.stop();
});

test('the Cutter tab: kind buttons, range fields, buttons enabled only with input', async () => {
  await toCutterTab();
  assert.equal(await page.locator('#cutterFetchAudio.active').count(), 1);
  assert.equal(await page.locator('#mainBtn').isDisabled(), true);
  await page.click('#cutterFetchVideo');
  assert.equal(await page.locator('#cutterFetchVideo.active').count(), 1);
  assert.equal(await page.locator('#cutterDirectCutBtn').count(), 0);
  await page.check('#useRangeCheck');
  assert.equal(await page.locator('#rangeStartInput').getAttribute('placeholder'), 'e.g. 01:20:00');
  assert.equal(await page.locator('#rangeEndInput').getAttribute('placeholder'), 'e.g. 01:22:00');
  assert.equal(await page.locator('#cutterDirectCutBtn').isDisabled(), true);
  await page.fill('#cutterUrlInput', '  http://localhost/video  ');
  assert.equal(await page.locator('#mainBtn').isDisabled(), false);
  assert.equal(await page.locator('#cutterDirectCutBtn').isDisabled(), false);
  await page.locator('#cutterUrlInput').press('Enter');
  await waitForText(page, '#errorLine', 'Error: Invalid URL format');
  await page.fill('#cutterUrlInput', '');
  await page.uncheck('#useRangeCheck');
  await page.click('#cutterFetchAudio');
});

test('opening an audio file shows the editor and asks for the audio window', async () => {
  await openFile(media.audio);
  assert.deepEqual(windowCalls(), [
    ['set_resizable', { resizable: true }],
    ['set_min_size', { width: 950, height: 400 }],
    ['set_max_size', { width: 950, height: 1600 }],
    ['set_size', { width: 950, height: 600 }],
    ['center', {}],
  ]);
  const s = await editorState(['mediaDuration', 'selectionStart', 'selectionEnd', 'zoom', 'exportFormat', 'isVideo']);
  assert.ok(Math.abs(s.mediaDuration - 100) < 0.1, `duration ${s.mediaDuration}`);
  assert.equal(s.selectionStart, 0);
  assert.equal(s.selectionEnd, s.mediaDuration);
  assert.equal(s.zoom, 1);
  assert.equal(s.exportFormat, 'wav');
  assert.equal(s.isVideo, false);
  assert.equal(await page.locator('#editor .editor-title').textContent(), '🎵 Audio Cutter');
  assert.equal(await page.locator('#fileNameInput').getAttribute('placeholder'), 'tone_cut');
  assert.equal(await page.locator('#exportBtn').textContent(), '🎵 Export Audio');
  assert.equal(await page.locator('#previewBox').count(), 0);
  assert.deepEqual(await page.locator('[data-export-format]').allTextContents(), ['MP3', 'M4A', 'WAV']);
  // The waveform is drawn on a canvas kept in memory (getContext answers the context the editor made).
  assert.equal(await page.evaluate(() => document.querySelector('#waveCanvas').getContext('2d')
    .getContextAttributes().willReadFrequently), true);
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'cutter-editor-audio.png') });
});

test('typed times move the selection, keep 0.2 s apart and fall back on garbage', async () => {
  await openFile(media.audio);
  await typeTime('start', '1:2:3:4');
  assert.equal((await editorState(['selectionStart'])).selectionStart, 0);
  assert.equal(await page.inputValue('#startTimeInput'), '0.00s');
  for (const text of ['90', '1m30s', '1:30', '0:01:30']) {
    await typeTime('end', '50');
    await typeTime('end', text);
    const s = await editorState(['selectionEnd']);
    assert.equal(s.selectionEnd, 90, text);
    assert.equal(await page.inputValue('#endTimeInput'), '1m 30.00s', text);
    assert.ok(Math.abs(s.currentTime - 90) < 0.01, `playhead after ${text}: ${s.currentTime}`);
  }
  await typeTime('end', '5:00');
  assert.ok(Math.abs((await editorState(['selectionEnd'])).selectionEnd - 100) < 0.1, 'end limited to the duration');
  await typeTime('start', '20');
  await typeTime('end', 'garbage');
  assert.ok(Math.abs((await editorState(['selectionEnd'])).selectionEnd - 100) < 0.1, 'garbage keeps the end');
  await typeTime('end', '30');
  await typeTime('start', '45');
  const s = await editorState(['selectionStart']);
  assert.ok(Math.abs(s.selectionStart - 29.8) < 1e-9, `start ${s.selectionStart}`);
  assert.equal(await page.inputValue('#startTimeInput'), '29.80s');
  assert.equal(await page.locator('#selectionDuration').textContent(), '0.20s');
  await page.click('[data-nudge="start"][data-step="1"]');
  assert.ok(Math.abs((await editorState(['selectionStart'])).selectionStart - 29.8) < 1e-9, '+1 s stops 0.2 s before the end');
  await page.click('[data-nudge="end"][data-step="-1"]');
  assert.ok(Math.abs((await editorState(['selectionEnd'])).selectionEnd - 30) < 1e-9, '-1 s stops 0.2 s after the start');
  await page.click('[data-nudge="start"][data-step="-1"]');
  assert.ok(Math.abs((await editorState(['selectionStart'])).selectionStart - 28.8) < 1e-9);
});

test('dragging the start handle past the end stops it 0.2 s before the end; a far click only seeks', async () => {
  await openFile(media.audio);
  await typeTime('start', '10');
  await typeTime('end', '20');
  const box = await canvasBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(await xOf(10), y);
  await page.mouse.down();
  await page.mouse.move((await xOf(20)) + 120, y, { steps: 5 });
  await page.mouse.up();
  let s = await editorState(['selectionStart', 'selectionEnd', 'dragMode']);
  assert.ok(Math.abs(s.selectionStart - 19.8) < 1e-9, `start ${s.selectionStart}`);
  assert.equal(s.selectionEnd, 20);
  assert.equal(s.dragMode, null);
  assert.equal(await page.inputValue('#startTimeInput'), '19.80s');

  await page.mouse.click(await xOf(60), y);
  s = await editorState(['selectionStart', 'selectionEnd']);
  assert.ok(Math.abs(s.selectionStart - 19.8) < 1e-9 && s.selectionEnd === 20, 'selection unchanged');
  assert.ok(Math.abs(s.currentTime - 60) < 0.3, `playhead at ${s.currentTime}`);
  assert.equal(await page.locator('#currentTime').textContent(), await page.evaluate(async () => {
    const { state } = await import('/core.js');
    const { formatTime } = await import('/cutter/time.js');
    return formatTime(state.mediaElement.currentTime);
  }));
});

// Seconds of a start/end readout ("29.80s", "1m 5.25s").
function readoutSeconds(text) {
  const match = /^(?:(\d+)m )?(\d+(?:\.\d+)?)s$/.exec(text);
  assert.ok(match, `readout ${text}`);
  return Number(match[1] ?? 0) * 60 + Number(match[2]);
}

test('dragging across the waveform selects from the press to the release, either way; a click only moves the playhead', async () => {
  await openFile(media.audio);
  await typeTime('start', '0');
  await typeTime('end', '5');
  const box = await canvasBox();
  const y = box.y + box.height / 2;
  // The mouse's seconds per pixel: the readouts may differ from the aimed times by about one pixel.
  const s0 = await editorState(['viewStart', 'viewEnd']);
  const pixel = (s0.viewEnd - s0.viewStart) / (box.width - 16);
  const readouts = async () => ({
    start: readoutSeconds(await page.inputValue('#startTimeInput')),
    end: readoutSeconds(await page.inputValue('#endTimeInput')),
    duration: readoutSeconds(await page.locator('#selectionDuration').textContent()),
  });
  const drag = async (from, to) => {
    await page.mouse.move(await xOf(from), y);
    await page.mouse.down();
    await page.mouse.move(await xOf((from + to) / 2), y, { steps: 4 });
    await page.mouse.move(await xOf(to), y, { steps: 4 });
    await page.mouse.up();
  };
  const near = (value, expected, what) => assert.ok(Math.abs(value - expected) <= 2 * pixel + 0.01,
    `${what}: ${value}, expected ${expected}`);

  // Left to right: the press is the start, the release the end.
  await drag(30, 60);
  let shown = await readouts();
  near(shown.start, 30, 'start');
  near(shown.end, 60, 'end');
  near(shown.duration, shown.end - shown.start, 'duration');
  let s = await editorState(['selectionStart', 'selectionEnd', 'dragMode']);
  assert.equal(s.dragMode, null);
  assert.equal(await page.inputValue('#startTimeInput'), await page.evaluate(async (value) =>
    (await import('/cutter/time.js')).formatTime(value), s.selectionStart));
  const spoken = await page.getAttribute('#waveCanvas', 'aria-valuetext');
  assert.ok(spoken.endsWith(`selection ${await page.inputValue('#startTimeInput')} to ${
    await page.inputValue('#endTimeInput')}`), spoken);

  // Right to left: the release is the start.
  await drag(80, 70);
  shown = await readouts();
  near(shown.start, 70, 'start');
  near(shown.end, 80, 'end');
  s = await editorState(['selectionStart', 'selectionEnd']);
  assert.ok(s.selectionStart < s.selectionEnd);

  // A press and release in place moves the playhead and leaves the selection.
  const before = await readouts();
  await page.mouse.click(await xOf(40), y);
  assert.deepEqual(await readouts(), before);
  s = await editorState(['selectionStart', 'selectionEnd']);
  assert.ok(Math.abs(s.currentTime - 40) < 0.3, `playhead at ${s.currentTime}`);

  // A drag of a few pixels at most is still a click.
  await page.mouse.move(await xOf(50), y);
  await page.mouse.down();
  await page.mouse.move((await xOf(50)) + 2, y);
  await page.mouse.up();
  assert.deepEqual(await readouts(), before);
});

test('the wheel zooms at the pointer and stops at 300; right-drag pans without the menu, a right click opens it', async () => {
  await openFile(media.audio);
  const box = await canvasBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width / 2, y);
  await page.mouse.wheel(0, 100);
  assert.equal((await editorState(['zoom'])).zoom, 1, 'no zoom out below 1');
  let previous = 1;
  for (let i = 0; i < 60; i += 1) {
    await page.mouse.wheel(0, -100);
    const { zoom } = await editorState(['zoom']);
    assert.ok(zoom >= previous && zoom <= 300, `zoom ${zoom}`);
    previous = zoom;
  }
  const zoomed = await editorState(['zoom', 'viewStart', 'viewEnd', 'mediaDuration']);
  assert.equal(zoomed.zoom, 300);
  assert.ok(Math.abs((zoomed.viewEnd - zoomed.viewStart) - zoomed.mediaDuration / 300) < 1e-9);
  assert.ok(zoomed.viewStart > 40 && zoomed.viewEnd < 60, `view ${zoomed.viewStart} … ${zoomed.viewEnd} stays near the pointer`);

  const x = box.x + box.width / 2;
  await page.mouse.move(x, y);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(x + 60, y, { steps: 6 });
  await page.mouse.up({ button: 'right' });
  const panned = await editorState(['viewStart', 'viewEnd', 'panning', 'zoom']);
  assert.ok(panned.viewStart < zoomed.viewStart, `view moved left: ${panned.viewStart} < ${zoomed.viewStart}`);
  assert.ok(Math.abs((panned.viewEnd - panned.viewStart) - zoomed.mediaDuration / 300) < 1e-9, 'span kept');
  assert.equal(panned.panning, false);
  assert.equal(await page.locator('#waveMenu:visible').count(), 0, 'no menu after a pan');

  await page.mouse.click(x, y, { button: 'right' });
  await page.locator('#waveMenu').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#waveMenuExport').textContent(), '🎵 Export Audio');
  assert.equal((await editorState(['viewStart'])).viewStart, panned.viewStart, 'a click does not pan');
  await page.mouse.click(box.x + 20, box.y - 30);
  await page.locator('#waveMenu').waitFor({ state: 'hidden' });
});

test('an export writes the selection into the download folder and names it; the clipboard only with a notice', async () => {
  await openFile(media.audio);
  await typeTime('start', '10');
  await typeTime('end', '12.5');
  await page.click('#exportBtn');
  // The headless host has no clipboard to replace: the notice names the file and says nothing of a clipboard.
  await waitForText(page, '.toast', `✅ Saved tone_cut.wav in ${env.home.downloads}`);
  assert.equal(await page.locator('.toast .toast-line').count(), 0);
  await waitForText(page, '#exportBtn', '🎵 Export Audio');
  const file = path.join(env.home.downloads, 'tone_cut.wav');
  assert.ok(fs.existsSync(file), 'tone_cut.wav');
  assert.ok(Math.abs(probeDuration(file) - 2.5) < 0.05, `length ${probeDuration(file)}`);
  assert.equal(await page.locator('#fileNameInput').getAttribute('placeholder'), 'tone_cut_2');

  // The canvas's menu exports audio the same way. A window's host puts the file on the clipboard and says so
  // ("clipboard-replaced", here told to the page as that host tells it, before its answer): the notice says both.
  const second = path.join(env.home.downloads, 'tone_cut_2.wav');
  await page.locator('.toast').waitFor({ state: 'detached' });
  await events.send('clipboard-replaced', { paths: [second] });
  await waitForText(page, '.toast', '✅ Copied the file to the clipboard');
  const box = await canvasBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
  await page.click('#waveMenuExport');
  await until(() => fs.existsSync(second), 'tone_cut_2.wav');
  await waitForText(page, '.toast', `✅ Saved tone_cut_2.wav in ${env.home.downloads}Copied the file to the clipboard`);
  assert.equal(await page.locator('.toast .toast-line').textContent(), 'Copied the file to the clipboard');
  await waitForText(page, '#exportBtn', '🎵 Export Audio');
  assert.equal(await page.locator('#fileNameInput').getAttribute('placeholder'), 'tone_cut_3');
});

test('a failed export is told beside the buttons, no alert; the tool\'s text only behind Details; the next export clears it', async () => {
  const doomed = path.join(env.home.media, 'doomed.wav');
  fs.copyFileSync(media.audio, doomed);
  await openFile(doomed);
  await typeTime('start', '1');
  await typeTime('end', '2');
  fs.rmSync(doomed);
  dialogs.length = 0;
  const answered = page.waitForResponse((r) => r.url().endsWith('/invoke/slice_media'));
  await page.click('#exportBtn');
  const envelope = await (await answered).json();
  assert.equal(typeof envelope.error, 'string', JSON.stringify(envelope));
  await page.locator('#exportNotice:not([hidden])').waitFor();
  assert.deepEqual(dialogs, [], 'no alert was raised');
  assert.equal(await page.getAttribute('#exportNotice', 'role'), 'alert');
  // The host's own one-line text ("FFmpeg failed: '…': No such file or directory"), in the page's language.
  assert.ok(!envelope.error.includes('\n'), envelope.error);
  assert.equal(await page.locator('#exportNotice .export-reason').textContent(), `FFmpeg Slice failed: ${envelope.error}`);
  assert.equal(await page.locator('#exportNotice .export-details').count(), 0);
  await page.click('#exportDetailsBtn');
  assert.equal(await page.locator('#exportNotice .export-details').textContent(), envelope.error);
  assert.equal(await page.getAttribute('#exportDetailsBtn', 'aria-expanded'), 'true');

  // The file is back: the next export succeeds and the notice goes.
  fs.copyFileSync(media.audio, doomed);
  await page.click('#exportBtn');
  await waitForText(page, '.toast', `✅ Saved doomed_cut.wav in ${env.home.downloads}`);
  assert.equal(await page.locator('#exportNotice').isHidden(), true);
});

test('a second export under a typed existing name asks first; Yes saves the numbered name, Cancel nothing', async () => {
  await openFile(media.audio);
  await typeTime('start', '3');
  await typeTime('end', '4');
  await page.fill('#fileNameInput', 'mine');
  await page.click('[data-export-format="mp3"]');
  await page.click('#exportBtn');
  await waitForText(page, '.toast', `✅ Saved mine.mp3 in ${env.home.downloads}`);
  await waitForText(page, '#exportBtn', '🎵 Export Audio');
  assert.ok(fs.existsSync(path.join(env.home.downloads, 'mine.mp3')), 'mine.mp3');

  page.invoked.length = 0;
  await page.click('#exportBtn');
  await page.locator('.confirm-overlay:not([hidden])').waitFor();
  assert.equal(await page.locator('.confirm-title').textContent(), 'File Already Exists');
  assert.equal(await page.locator('.confirm-text').textContent(),
    'File "mine.mp3" already exists. Would you like to save it under a new auto-incremented name?');
  assert.equal(await page.locator('#exportBtn').textContent(), 'Slicing & Copying...');
  await page.click('#confirmYes');
  await waitForText(page, '#exportBtn', '🎵 Export Audio');
  const numbered = path.join(env.home.downloads, 'mine_1.mp3');
  assert.ok(fs.existsSync(numbered), 'mine_1.mp3');
  assert.ok(Math.abs(probeDuration(numbered) - 1) < 0.1, `length ${probeDuration(numbered)}`);
  assert.deepEqual(page.invoked.filter((c) => c.kind === 'invoke').map((c) => c.name), ['check_file_exists', 'slice_media']);
  assert.equal(await page.locator('#fileNameInput').getAttribute('placeholder'), 'tone_cut', 'typed names do not count');

  page.invoked.length = 0;
  await page.click('#exportBtn');
  await page.locator('.confirm-overlay:not([hidden])').waitFor();
  await page.click('#confirmCancel');
  await waitForText(page, '#exportBtn', '🎵 Export Audio');
  assert.deepEqual(page.invoked.filter((c) => c.kind === 'invoke').map((c) => c.name), ['check_file_exists']);
  assert.equal(fs.existsSync(path.join(env.home.downloads, 'mine_2.mp3')), false);
});

test('three cuts mass-exported give one archive of three entries; a repeated cut is refused', async () => {
  await openFile(media.audio);
  const existing = new Set(downloads());
  for (const [start, end] of [['1', '2'], ['3', '4.5'], ['6', '7']]) {
    // Moving forward: the end first, so the start never meets the old end.
    await typeTime('end', end);
    await typeTime('start', start);
    await page.click('#addCutBtn');
    await waitForText(page, '.toast', '✅ Segment added!');
  }
  await page.click('#addCutBtn');
  await waitForText(page, '.toast', '✅ This segment is already added!');
  assert.equal(await page.locator('.cut-tag').count(), 3);
  assert.equal(await page.locator('#cutsTitle').textContent(), '📋 Cuts List (3)');
  assert.match(await page.locator('.cut-tag').nth(1).textContent(), /#2: 3\.00s - 4\.50s/);
  assert.equal(await page.locator('#massCutBtn').textContent(), '🎁 Mass Cut (Audio ZIP)');
  await typeTime('end', '40');
  await typeTime('start', '25');
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'cutter-editor-audio-cuts.png') });

  await page.click('#massCutBtn');
  await page.waitForFunction(() => /^✅ Saved tone_cut_cuts_\d{8}_\d{6}\.zip in \//.test(document.querySelector('.toast')
    ?.textContent ?? ''));
  const archives = downloads().filter((name) => !existing.has(name) && name.endsWith('.zip'));
  assert.equal(archives.length, 1, `new archives: ${archives}`);
  assert.equal(await page.locator('.toast').textContent(), `✅ Saved ${archives[0]} in ${env.home.downloads}`);
  assert.match(archives[0], /^tone_cut_cuts_\d{8}_\d{6}\.zip$/);
  const entries = zipEntries(path.join(env.home.downloads, archives[0]));
  assert.deepEqual(entries.map((e) => e.name), ['tone_cut_segment_1.wav', 'tone_cut_segment_2.wav', 'tone_cut_segment_3.wav']);
  // 22,050 mono 16-bit samples a second: the sizes follow the lengths 1, 1.5 and 1 s.
  const seconds = entries.map((e) => (e.size - 44) / 44100);
  for (const [i, expected] of [1, 1.5, 1].entries()) {
    assert.ok(Math.abs(seconds[i] - expected) < 0.05, `entry ${i + 1}: ${seconds[i]} s`);
  }
  assert.equal(await page.locator('#cutsBox').isHidden(), true, 'the list is emptied');
  assert.equal((await editorState(['cutCounter'])).cutCounter, 1, 'a mass cut does not count');
});

test('the video editor: its window per aspect, preview, formats, and screenshots of both aspects', async () => {
  await openFile(media.video);
  assert.deepEqual(windowCalls(), [
    ['set_resizable', { resizable: true }],
    ['set_min_size', { width: 1000, height: 400 }],
    ['set_max_size', { width: 1000, height: 1600 }],
    ['set_size', { width: 1000, height: 940 }],
    ['center', {}],
  ]);
  assert.equal(await page.locator('#editor .editor-title').textContent(), '🎬 Video Cutter');
  await page.locator('#previewBox video').waitFor({ state: 'attached' });
  assert.equal(await page.locator('#exportBtn').textContent(), '📹 Export Video');
  assert.deepEqual(await page.locator('[data-export-format]').allTextContents(), ['MP3', 'M4A', 'WAV', 'MP4', 'WEBM']);
  await page.click('[data-export-format="wav"]');
  assert.equal(await page.locator('#exportBtn').textContent(), '🎵 Export Audio');
  await page.click('[data-export-format="webm"]');
  await page.waitForFunction(() => document.querySelector('#previewBox video')?.readyState >= 2);
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'cutter-editor-video-16x9.png') });

  page.invoked.length = 0;
  await page.click('[data-aspect="9:16"]');
  await until(() => windowCalls().length === 5, 'the window operations of the aspect');
  assert.deepEqual(windowCalls(), [
    ['set_resizable', { resizable: true }],
    ['set_min_size', { width: 1160, height: 400 }],
    ['set_max_size', { width: 1160, height: 1600 }],
    ['set_size', { width: 1160, height: 800 }],
    ['center', {}],
  ]);
  await page.locator('.layout-side #previewBox video').waitFor({ state: 'attached' });
  const column = await page.locator('.editor-column').boundingBox();
  const preview = await page.locator('#previewBox').boundingBox();
  assert.ok(preview.x > column.x + column.width - 1, 'the preview sits right of the editing column');
  assert.ok(column.width >= 760, `column ${column.width}`);
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'cutter-editor-video-9x16.png') });
  await page.click('[data-aspect="16:9"]');
  await page.locator('.layout-top #previewBox video').waitFor({ state: 'attached' });
});

test('Back restores the main window; a link opened without "keep" has its temporary file deleted', async () => {
  const tempDir = path.join(env.home.tmp, 'VantorixTemp');
  fs.mkdirSync(tempDir, { recursive: true });
  const temp = path.join(tempDir, 'fetched.wav');
  const kept = path.join(env.home.downloads, 'kept.wav');
  fs.copyFileSync(media.audio, temp);
  fs.copyFileSync(media.audio, kept);
  const answers = [temp, kept];
  const sent = [];
  await page.route('**/invoke/download_media_stream', async (route) => {
    sent.push(JSON.parse(route.request().postData()));
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: answers.shift() }) });
  });
  try {
    await toCutterTab();
    await page.fill('#cutterUrlInput', 'https://media.example/watch?v=1');
    await page.click('#mainBtn');
    await page.locator('#editor').waitFor({ state: 'visible', timeout: 60_000 });
    assert.deepEqual(withoutJobId(sent[0]), {
      url: 'https://media.example/watch?v=1', format: 'mp3', isTemp: true, rangeStart: null, rangeEnd: null,
    });
    assert.equal((await editorState(['tempMediaPath'])).tempMediaPath, temp);
    page.invoked.length = 0;
    await page.click('#editorBackBtn');
    await page.locator('#cutterDropZone').waitFor({ state: 'visible' });
    await until(() => !fs.existsSync(temp), 'the temporary file to be deleted');
    await until(() => windowCalls().length >= 5, 'the main window operations');
    assert.deepEqual(windowCalls().slice(0, 5), [
      ['set_min_size', { width: 475, height: 720 }],
      ['set_max_size', { width: 475, height: 720 }],
      ['set_size', { width: 475, height: 720 }],
      ['set_resizable', { resizable: false }],
      ['center', {}],
    ]);
    assert.equal(await page.inputValue('#cutterUrlInput'), 'https://media.example/watch?v=1', 'the tab keeps its fields');

    await page.check('#keepFullCheck');
    await page.check('#useRangeCheck');
    await page.fill('#rangeStartInput', ' 00:10 ');
    await page.click('#mainBtn');
    await page.locator('#editor').waitFor({ state: 'visible', timeout: 60_000 });
    assert.deepEqual(withoutJobId(sent[1]), {
      url: 'https://media.example/watch?v=1', format: 'mp3', isTemp: false, rangeStart: '00:10', rangeEnd: null,
    });
    page.invoked.length = 0;
    await page.click('#editorBackBtn');
    await page.locator('#cutterDropZone').waitFor({ state: 'visible' });
    assert.equal(page.invoked.some((c) => c.name === 'delete_temp_file'), false);
    assert.equal(fs.existsSync(kept), true, 'a kept download stays');
  } finally {
    await page.unroute('**/invoke/download_media_stream');
    await page.uncheck('#keepFullCheck').catch(() => {});
    await page.uncheck('#useRangeCheck').catch(() => {});
    await page.fill('#cutterUrlInput', '').catch(() => {});
  }
});

test('bad input: a file without audio tells the host text in the tab with Retry, never an alert; a failing link shows the error line', async () => {
  await toCutterTab();
  dialogs.length = 0;
  page.invoked.length = 0;
  const loads = () => page.invoked.filter((call) => call.name === 'get_media_waveform').length;
  await dropFile(media.silent);
  const notice = '#cutterLoadFailure .load-failure-text';
  await waitForText(page, notice, 'Error loading waveform: Could not extract any audio data from this file');
  await page.locator('#cutterDropZone').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#editor').count(), 0);
  assert.equal((await editorState(['editorOpen'])).editorOpen, false);
  // Retry asks the host again for the same file, and tells the same again.
  assert.equal(loads(), 1);
  await page.click('#cutterLoadRetry');
  await until(() => loads() === 2, 'the second load');
  assert.equal(page.invoked.filter((call) => call.name === 'get_media_waveform')[1].args.path, media.silent);
  await waitForText(page, notice, 'Error loading waveform: Could not extract any audio data from this file');
  assert.equal(await page.locator('#cutterLoadFailure').getAttribute('role'), 'alert');
  assert.deepEqual(dialogs, []);
  // A medium that opens takes the notice away.
  await openFile(media.audio);
  await toCutterTab();
  assert.equal(await page.locator('#cutterLoadFailure').count(), 0);

  await page.route('**/invoke/download_media_stream', (route) => route.fulfill({
    contentType: 'application/json', body: JSON.stringify({ error: 'yt-dlp failed: no such video' }),
  }));
  try {
    await page.fill('#cutterUrlInput', 'https://media.example/watch?v=gone');
    await page.click('#mainBtn');
    await waitForText(page, '#errorLine', 'Error: yt-dlp failed: no such video');
    assert.equal(await page.locator('#mainBtn').isDisabled(), false);
    assert.equal(await page.locator('#editor').count(), 0);
  } finally {
    await page.unroute('**/invoke/download_media_stream');
    await page.fill('#cutterUrlInput', '');
  }
});

test('Direct Cut & Save sends the typed range of the link as a normal download and names the saved file', async () => {
  await toCutterTab();
  const sent = [];
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/invoke/download_media_stream', async (route) => {
    sent.push(JSON.parse(route.request().postData()));
    await held;
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: '/somewhere/cut.mp4' }) });
  });
  try {
    await page.click('#cutterFetchVideo');
    await page.fill('#cutterUrlInput', 'https://media.example/watch?v=2');
    await page.check('#useRangeCheck');
    await page.fill('#rangeStartInput', ' 01:20:00 ');
    await page.click('#cutterDirectCutBtn');
    await waitForText(page, '#cutterDirectCutBtn', 'Cutting...');
    assert.equal(await page.locator('#mainBtn').isDisabled(), true);
    assert.equal(await page.locator('#cancelBtn').count(), 1);
    release();
    await waitForText(page, '.toast', '✅ Saved cut.mp4 in /somewhere');
    await waitForText(page, '#cutterDirectCutBtn', 'Direct Cut & Save');
    assert.deepEqual(sent.map(withoutJobId), [{
      url: 'https://media.example/watch?v=2', format: 'mp4', isTemp: false, rangeStart: '01:20:00', rangeEnd: null,
    }]);
    assert.equal(await page.locator('#editor').count(), 0, 'a direct cut opens no editor');
  } finally {
    release();
    await page.unroute('**/invoke/download_media_stream');
    await page.uncheck('#useRangeCheck').catch(() => {});
    await page.fill('#cutterUrlInput', '').catch(() => {});
  }
});

test('playback loops over the selection; Stop returns the playhead to its start', async () => {
  await openFile(media.audio);
  await typeTime('end', '1.5');
  await typeTime('start', '1');
  await page.fill('#volumeSlider', '150');
  assert.equal(await page.locator('#volumeValue').textContent(), '150%');
  const volume = await page.evaluate(async () => {
    const { state } = await import('/core.js');
    return [state.volume, state.mediaElement.volume];
  });
  assert.deepEqual(volume, [1.5, 1]);
  await page.click('#playBtn');
  await waitForText(page, '#playBtn', '⏸');
  // Watch the playhead on every frame until it has jumped back at least once.
  const seen = await page.evaluate(async () => {
    const { state } = await import('/core.js');
    const times = [];
    return new Promise((resolve) => {
      const watch = () => {
        times.push(state.mediaElement.currentTime);
        const looped = times.some((t, i) => i > 0 && t < times[i - 1] - 0.2);
        // A bound on frames rather than time: a playhead that never loops ends the watch too.
        if ((looped && times.length > 5) || times.length > 3000) resolve({ looped, times });
        else requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    });
  });
  assert.ok(seen.looped, 'the playhead jumped back to the selection start');
  assert.ok(seen.times.every((t) => t >= 0.99 && t <= 1.6), `playhead left the selection: ${seen.times.join(' ')}`);
  await page.click('#stopBtn');
  await waitForText(page, '#playBtn', '▶');
  const s = await editorState(['playing']);
  assert.equal(s.playing, false);
  assert.equal(s.currentTime, 1);
});

test('a medium the preview cannot play gets the inline notice, never an alert, and still exports', async () => {
  // Microsoft ADPCM in a WAV file: the browser has no decoder for it; ffmpeg reads and cuts it.
  const adpcm = path.join(env.home.media, 'adpcm.wav');
  ffmpeg(['-f', 'lavfi', '-i', 'aevalsrc=0.9*sin(2*PI*110*t):s=22050:d=4', '-c:a', 'adpcm_ms', adpcm]);
  dialogs.length = 0;
  await openFile(adpcm);
  await page.click('#playBtn');
  const notice = page.locator('#playbackNotice');
  await notice.waitFor({ state: 'visible' });
  const english = 'This file cannot be played in the preview. Cutting and export still work.';
  assert.ok((await notice.textContent()).startsWith(english), await notice.textContent());
  assert.equal(await page.locator('#playBtn').textContent(), '▶');
  assert.equal((await editorState(['playing'])).playing, false);

  const before = downloads().length;
  await page.click('#exportBtn');
  await until(() => downloads().length > before, 'the export of the selection');
  await waitForText(page, '#exportBtn', '🎵 Export Audio');
  assert.deepEqual(dialogs, [], 'no alert was raised');

  const setLanguage = (code) => page.evaluate(async (c) => {
    const { state, render } = await import('/core.js');
    state.language = c;
    render();
  }, code);
  try {
    await setLanguage('de');
    assert.ok((await notice.textContent()).startsWith('Diese Datei kann in der Vorschau nicht abgespielt werden.'));
  } finally {
    await setLanguage('en');
  }
});

test('in another language the editor, its menu, its alerts and the mass-cut button speak it', async () => {
  const setLanguage = (code) => page.evaluate(async (c) => {
    const { state } = await import('/core.js');
    state.language = c;
  }, code);
  await setLanguage('de');
  try {
    await toCutterTab();
    dialogs.length = 0;
    await dropFile(media.silent);
    await waitForText(page, '#cutterLoadFailure .load-failure-text',
      'Fehler beim Laden der Wellenform: Aus dieser Datei konnten keine Audiodaten gelesen werden');
    assert.equal(await page.locator('#cutterLoadRetry').textContent(), 'Erneut versuchen');
    assert.deepEqual(dialogs, []);
    await page.locator('#cutterDropZone').waitFor({ state: 'visible' });

    await openFile(media.audio);
    const texts = [
      ['#playBtn', 'title', 'Wiedergabe/Pause'], ['#stopBtn', 'title', 'Stopp'],
      ['#selectionDuration', 'previous', 'Dauer'],
    ];
    for (const [selector, how, expected] of texts) {
      const seen = how === 'title'
        ? await page.getAttribute(selector, 'title')
        : await page.locator(selector).evaluate((element) => element.previousElementSibling.textContent);
      assert.equal(seen, expected, selector);
    }
    assert.deepEqual(await page.locator('.help-item b').allTextContents(),
      ['LMT (Klicken/Ziehen):', 'RMT-Klick:', 'Mausrad:', 'RMT ziehen:']);
    await typeTime('end', '2');
    await page.click('#addCutBtn');
    await waitForText(page, '.toast', '✅ Abschnitt hinzugefügt!');
    assert.equal(await page.locator('#massCutBtn').textContent(), '🎁 Sammelschnitt (Audio-ZIP)');
    const box = await canvasBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
    await waitForText(page, '#waveMenuExport', '🎵 Audio exportieren');
    await page.mouse.click(box.x + 20, box.y - 30);
    await page.locator('#waveMenu').waitFor({ state: 'hidden' });
  } finally {
    await setLanguage('en');
  }
});
