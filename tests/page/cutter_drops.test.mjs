// The Cutter tab's Drops mode and "Apply to other files" against the real headless host with the real ffmpeg
// (and Debian's yt-dlp for a link): packages and folders made, clips listed and played, nested track jobs in the
// job list, failures explained per track or file, and one ZIP with a folder per file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  startAll, launchBrowser, newPage, openPanel, until, waitForText, recordEvents, jobEvents, startSlowMediaServer,
  useDebianYtdlp, SCREENSHOT_DIR,
} from './support.mjs';

let env;
let browser;
let page;
let events;
let site;
const media = {};
const clipFolders = [];  // the kept clips' folders, which the host removes when it ends

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

// A 25-second track, quiet but for a loud passage from 10 to 14 s: the drop analysis finds a drop there.
function loudTrack(file) {
  ffmpeg(['-f', 'lavfi', '-i',
    'aevalsrc=0.03*sin(2*PI*220*t)+0.9*sin(2*PI*440*t)*between(t\\,10\\,14):s=22050:d=25', file]);
  return file;
}

// The entry names of a ZIP archive, as unzip lists them.
function zipNames(file) {
  const listing = String(execFileSync('unzip', ['-Z1', file]));
  return listing.split('\n').filter((line) => line !== '').sort();
}

function downloads() {
  return fs.readdirSync(env.home.downloads);
}

// The dialog's answer as the desktop host gives it when the user picks files.
async function answerPicker(command, answer) {
  await page.unroute(`**/invoke/${command}`).catch(() => {});
  await page.route(`**/invoke/${command}`, (route) => route.fulfill({
    contentType: 'application/json', body: JSON.stringify({ ok: answer }),
  }));
}

async function toDropsMode() {
  if (await page.locator('#editor').count()) await page.click('#editorBackBtn');
  await page.locator('.tab-bar').waitFor({ state: 'visible' });
  await page.click('#cutterTab');
  await page.locator('#cutterModeDrops').waitFor({ state: 'visible' });
  if ((await page.getAttribute('#cutterModeDrops', 'aria-checked')) !== 'true') await page.click('#cutterModeDrops');
  await page.locator('#dropsInput').waitFor({ state: 'visible' });
}

// The drops job the page started last, from the invocation it sent.
function lastDropsJob(command) {
  const call = page.invoked.filter((c) => c.name === command).at(-1);
  assert.ok(call, `the page sent ${command}`);
  return call.args.jobId;
}

function trackJobsOf(parent) {
  const ids = new Set(events.filter((e) => e.event === 'job-progress' && e.payload?.kind === 'track'
    && e.payload.parent === parent).map((e) => e.payload.id));
  return [...ids].map((id) => jobEvents(events, id));
}

before(async () => {
  env = await startAll();
  useDebianYtdlp(env.home);
  site = await startSlowMediaServer();
  media.loud = loudTrack(path.join(env.home.media, 'loud.wav'));
  fs.mkdirSync(path.join(env.home.media, 'b'));
  media.loudMp3 = path.join(env.home.media, 'b', 'loud.mp3');
  ffmpeg(['-i', media.loud, media.loudMp3]);
  media.short = path.join(env.home.media, 'short.wav');
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=330:duration=6', media.short]);
  media.text = path.join(env.home.media, 'notes.mp3');
  fs.writeFileSync(media.text, 'not audio\n');
  browser = await launchBrowser();
  page = await newPage(browser);
  events = await recordEvents(page);
  await page.route('**/window/set_size', async (route) => {
    const { width, height } = JSON.parse(route.request().postData() || '{}');
    await page.setViewportSize({ width, height });
    await route.continue();
  });
  await openPanel(page, env.host);
});

after(async () => {
  await page?.unrouteAll({ behavior: 'ignoreErrors' });
  await browser?.close();
  await site?.close();
  await env?.host.stop();
  for (const folder of clipFolders) assert.equal(fs.existsSync(folder), false, `${folder} outlived the host`);
  await env?.stop();
});

test('the mode switch is a named radio group the arrows move through', async () => {
  await page.click('#cutterTab');
  const group = page.locator('.cutter-modes');
  assert.equal(await group.getAttribute('role'), 'radiogroup');
  assert.equal(await group.getAttribute('aria-label'), 'Cutter mode');
  assert.equal(await page.getAttribute('#cutterModeEditor', 'aria-checked'), 'true');
  assert.equal(await page.getAttribute('#cutterModeDrops', 'tabindex'), '-1');
  await page.focus('#cutterModeEditor');
  await page.keyboard.press('ArrowRight');
  await page.locator('#dropsInput').waitFor({ state: 'visible' });
  assert.equal(await page.getAttribute('#cutterModeDrops', 'aria-checked'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'cutterModeDrops');
  assert.equal(await page.locator('#cutterDropZone').count(), 0);
  assert.equal(await page.locator('#mainBtn').isDisabled(), true);
  await page.keyboard.press('ArrowLeft');
  await page.locator('#cutterDropZone').waitFor({ state: 'visible' });
  assert.equal(await page.getAttribute('#cutterModeEditor', 'aria-checked'), 'true');
});

test('one file: its folder of drops, the clips listed and played, the track a nested job of the list', async () => {
  await toDropsMode();
  await answerPicker('select_local_file', media.loud);
  await page.click('#dropsPickFile');
  await until(async () => (await page.inputValue('#dropsInput')) === media.loud, 'the chosen file in the list');
  const before = new Set(downloads());
  await page.click('#mainBtn');
  await page.locator('.drops-run').first().waitFor({ timeout: 60_000 });
  const made = downloads().filter((name) => !before.has(name));
  assert.equal(made.length, 1, `made: ${made}`);
  assert.match(made[0], /^ZarizOredev_Single_loud_\d{8}_\d{6}$/);
  const folder = path.join(env.home.downloads, made[0]);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['loud_Full.mp3', 'loud_drop_1.mp3']);
  const run = page.locator('.drops-run').first();
  assert.equal(await run.locator('.drops-package').textContent(), `Folder: ${made[0]}`);
  assert.deepEqual(await run.locator('.drops-clip-name').allTextContents(), ['loud_Full.mp3', 'loud_drop_1.mp3']);
  assert.equal(await run.locator('.drops-play').count(), 2);
  assert.equal(await page.inputValue('#dropsInput'), '', 'starting empties the list');

  // Play the clip: the page's /media route serves it from the folder.
  const play = run.locator('.drops-play').nth(1);
  assert.equal(await play.getAttribute('aria-label'), 'Play loud_drop_1.mp3');
  await play.click();
  await page.waitForFunction(() => {
    const audio = document.getElementById('dropsPlayer');
    return audio && !audio.paused && audio.currentTime > 0.2;
  }, null, { timeout: 15_000 });
  const src = await page.evaluate(() => document.getElementById('dropsPlayer').src);
  assert.equal(new URL(src).pathname, '/media');
  assert.equal(new URL(src).searchParams.get('path'), path.join(folder, 'loud_drop_1.mp3'));
  assert.equal(await play.getAttribute('aria-pressed'), 'true');
  assert.equal(await play.getAttribute('aria-label'), 'Pause loud_drop_1.mp3');
  await play.click();
  assert.equal(await page.evaluate(() => document.getElementById('dropsPlayer').paused), true);

  // The job list: the drops row, done, with the track nested under it.
  const jobId = lastDropsJob('smart_cutter_mode_a_local');
  const tracks = trackJobsOf(jobId);
  assert.equal(tracks.length, 1);
  const track = tracks[0];
  assert.equal(track.at(-1).stage, 'done');
  assert.ok(track.some((e) => e.stage === 'cutting' && e.percent === 100), 'the track counts up to 100 %');
  const row = page.locator(`#jobList [data-job-id="${jobId}"]`);
  await waitForText(page, `#jobList [data-job-id="${jobId}"] .job-stage`, '1 of 1 done');
  assert.equal(await row.locator('[data-job-action="show"]').count(), 1);
  const nested = page.locator(`#jobList .job-entry[data-job-id="${track[0].id}"]`);
  assert.equal(await nested.locator('.job-title').textContent(), 'loud.wav');
  assert.equal(await nested.locator('.job-stage').textContent(), 'Done');

  // Show in folder names the folder to the host.
  page.invoked.length = 0;
  await run.locator('[data-drops-action="show"]').click();
  await until(() => page.invoked.some((c) => c.name === 'show_file_in_folder'), 'show_file_in_folder');
  assert.deepEqual(page.invoked.find((c) => c.name === 'show_file_in_folder').args, { path: folder });
});

test('several files: one folder of a folder per track; a file that is no media and one that is gone, explained', async () => {
  await toDropsMode();
  const gone = path.join(env.home.media, 'gone.wav');
  await answerPicker('select_multiple_local_files', [media.loud, media.loudMp3, media.text, gone]);
  await page.click('#dropsPickFiles');
  await until(async () => (await page.inputValue('#dropsInput')).split('\n').length === 4, 'four files in the list');
  const before = new Set(downloads());
  await page.click('#mainBtn');
  const jobId = await (async () => {
    await until(() => page.invoked.some((c) => c.name === 'smart_cutter_mode_b_local'), 'the command');
    return lastDropsJob('smart_cutter_mode_b_local');
  })();
  await page.locator(`.drops-run[data-drops-run="${jobId}"]`).waitFor({ timeout: 60_000 });
  const made = downloads().filter((name) => !before.has(name));
  assert.equal(made.length, 1, `made: ${made}`);
  assert.match(made[0], /^ZarizOredev_Batch_\d{8}_\d{6}$/);
  const folder = path.join(env.home.downloads, made[0]);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['loud', 'loud_1']);
  assert.deepEqual(fs.readdirSync(path.join(folder, 'loud_1')).sort(), ['loud_1_Full.mp3', 'loud_1_drop_1.mp3']);

  const run = page.locator(`.drops-run[data-drops-run="${jobId}"]`);
  assert.deepEqual(await run.locator('.drops-track-name').allTextContents(), ['loud', 'loud_1']);
  assert.equal(await run.locator('.drops-play').count(), 4);
  assert.deepEqual(await run.locator('.result-failure-input').allTextContents(), ['notes.mp3', 'gone.wav']);
  assert.deepEqual(await run.locator('.result-failure-text').allTextContents(),
    ['No loudness data parsed from audio file', 'The file was not found.']);

  // Three of the four are tracks with jobs (the missing file gets none); the row counts them.
  const tracks = trackJobsOf(jobId);
  assert.deepEqual(tracks.map((t) => t.at(-1).stage).sort(), ['done', 'done', 'failed']);
  await waitForText(page, `#jobList [data-job-id="${jobId}"] .job-stage`, '2 of 3 done, 1 failed');
  assert.equal(await page.locator(`#jobList [data-job-id="${jobId}"] .job-title`).textContent(), 'Drops');
  assert.equal(await page.locator('#jobList .job-entry.job-failed .job-reason').textContent(),
    'No loudness data parsed from audio file');
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await run.scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'cutter-drops.png') });
});

test('one link: its package in Downloads, its clips playable until the run leaves the list', async () => {
  await toDropsMode();
  const link = site.media('loud-song.mp3', media.loudMp3);
  site.release('loud-song.mp3');
  await page.fill('#dropsInput', link);
  await page.click('#mainBtn');
  await until(() => page.invoked.some((c) => c.name === 'smart_cutter_mode_a'), 'the command');
  const jobId = lastDropsJob('smart_cutter_mode_a');
  const run = page.locator(`.drops-run[data-drops-run="${jobId}"]`);
  await run.waitFor({ timeout: 60_000 });
  assert.equal(await run.locator('.drops-error').count(), 0, await run.textContent());
  const archive = path.join(env.home.downloads, 'loud-song_package.zip');
  assert.ok(fs.existsSync(archive), `${archive} in ${downloads()}`);
  assert.deepEqual(zipNames(archive), ['loud-song_Full.mp3', 'loud-song_drop_1.mp3']);
  assert.equal(await run.locator('.drops-package').textContent(), 'Package: loud-song_package.zip');
  assert.deepEqual(await run.locator('.drops-clip-name').allTextContents(), ['loud-song_Full.mp3', 'loud-song_drop_1.mp3']);
  // The archive's clips are kept for listening in a work folder of the host in the temporary media folder.
  const kept = await run.locator('[data-drops-play]').evaluateAll((buttons) => buttons.map((b) => b.dataset.dropsPlay));
  assert.equal(kept.length, 2);
  for (const file of kept) {
    assert.equal(path.dirname(file), path.join(env.home.tmp, 'VantorixTemp', `drop_clips_${jobId}`));
    assert.ok(fs.existsSync(file), file);
  }
  assert.ok(fs.existsSync(path.join(path.dirname(kept[0]), '.plenatrix-owner')), 'the folder is marked as the host\'s');
  await run.locator('.drops-play').nth(1).click();
  await page.waitForFunction(() => document.getElementById('dropsPlayer')?.currentTime > 0.2, null, { timeout: 15_000 });
  assert.equal(trackJobsOf(jobId).length, 1, 'the link is a track job of its own');
  // Leaving the list stops the clip.
  await run.locator('[data-drops-action="dismiss"]').click();
  assert.equal(await page.evaluate(() => document.getElementById('dropsPlayer').paused), true);
  assert.equal(await run.count(), 0);
  clipFolders.push(path.dirname(kept[0]));
});

test('a failed run says why; its Retry from the job list is listed as well once it ends', async () => {
  await toDropsMode();
  const later = path.join(env.home.media, 'later.wav');
  await page.fill('#dropsInput', later);
  await page.click('#mainBtn');
  await until(() => page.invoked.some((c) => c.name === 'smart_cutter_mode_a_local' && c.args.localPath === later),
    'the command');
  const jobId = lastDropsJob('smart_cutter_mode_a_local');
  const failed = page.locator(`.drops-run[data-drops-run="${jobId}"]`);
  await waitForText(page, `.drops-run[data-drops-run="${jobId}"] .drops-error`, 'Drops failed: Input file does not exist');
  assert.equal(await failed.locator('[data-drops-action="show"]').count(), 0);
  fs.copyFileSync(media.loud, later);
  await page.locator(`#jobList [data-job-id="${jobId}"] [data-job-action="retry"]`).click();
  await until(() => page.invoked.some((c) => c.name === 'retry_job'), 'the retry');
  const retried = page.locator('.drops-run').first();
  await until(async () => (await retried.getAttribute('data-drops-run')) !== jobId, 'the retried run in the list', 60_000);
  await retried.locator('.drops-play').first().waitFor();
  assert.match(await retried.locator('.drops-package').textContent(), /^Folder: ZarizOredev_Single_later_\d{8}_\d{6}$/);
  assert.deepEqual(await retried.locator('.drops-clip-name').allTextContents(), ['later_Full.mp3', 'later_drop_1.mp3']);
});

test('bad lists are refused before anything is sent; files dropped on the window join the list', async () => {
  await toDropsMode();
  page.invoked.length = 0;
  await page.fill('#dropsInput', `https://media.example/watch?v=1\n${media.loud}`);
  await page.click('#mainBtn');
  await waitForText(page, '#errorLine', 'Error: Links and files cannot be mixed in one run');
  await page.fill('#dropsInput', '/somewhere/notes.txt');
  await page.click('#mainBtn');
  await waitForText(page, '#errorLine', 'Error: Invalid local file path');
  assert.equal(page.invoked.some((c) => c.name.startsWith('smart_cutter_mode')), false);
  await page.fill('#dropsInput', media.loud);
  await page.evaluate(([a, b]) => {
    const transfer = new DataTransfer();
    transfer.setData('text/uri-list', `${a}\r\n${b}`);
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, [pathToFileURL(media.loud).href, pathToFileURL(media.short).href]);
  await until(async () => (await page.inputValue('#dropsInput')) === `${media.loud}\n${media.short}`, 'the dropped files');
  assert.equal(await page.locator('#editor').count(), 0, 'no editor opens in the Drops mode');
  // Ctrl+O chooses a file for the list.
  await page.fill('#dropsInput', '');
  await answerPicker('select_local_file', media.short);
  await page.locator('#dropsInput').blur();
  await page.keyboard.press('Control+o');
  await until(async () => (await page.inputValue('#dropsInput')) === media.short, 'the file Ctrl+O chose');
  // A link pasted while no field has the focus goes into the list.
  await page.locator('#dropsInput').blur();
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/plain', ' https://media.example/watch?v=9 ');
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  await until(async () => (await page.inputValue('#dropsInput')) === 'https://media.example/watch?v=9', 'the pasted link');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'dropsInput');
  assert.equal(await page.locator('#mainBtn').isDisabled(), false);
  await page.fill('#dropsInput', '');
});

test('in German the mode switch and the Drops screen speak it', async () => {
  await toDropsMode();
  await page.evaluate(async () => {
    const { state, render } = await import('/core.js');
    state.language = 'de';
    render();
  });
  try {
    assert.equal(await page.getAttribute('.cutter-modes', 'aria-label'), 'Schnittmodus');
    assert.equal(await page.locator('#dropsPickFiles').textContent(), 'Dateien wählen…');
    assert.equal(await page.locator('#mainBtn').textContent(), '🔥 Drops finden');
    assert.equal(await page.locator('label[for="dropsInput"]').textContent(), 'Links oder Dateien, einer pro Zeile');
  } finally {
    await page.evaluate(async () => {
      const { state, render } = await import('/core.js');
      state.language = 'en';
      render();
    });
  }
});

test('"Apply to other files" cuts the list out of each chosen file into one ZIP with a folder per file', async () => {
  await page.click('#cutterTab');
  if ((await page.getAttribute('#cutterModeEditor', 'aria-checked')) !== 'true') await page.click('#cutterModeEditor');
  await page.locator('#cutterDropZone').waitFor({ state: 'visible' });
  await page.evaluate((uri) => {
    const transfer = new DataTransfer();
    transfer.setData('text/uri-list', uri);
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, pathToFileURL(media.short).href);
  await page.locator('#editor').waitFor({ state: 'visible', timeout: 60_000 });
  for (const [start, end] of [['1', '2'], ['3', '4.5']]) {
    const endField = page.locator('#endTimeInput');
    await endField.fill(end);
    await endField.press('Enter');
    const startField = page.locator('#startTimeInput');
    await startField.fill(start);
    await startField.press('Enter');
    await page.click('#addCutBtn');
  }
  assert.equal(await page.locator('.cut-tag').count(), 2);
  await answerPicker('select_multiple_local_files', [media.loud, media.loudMp3, media.short, media.text]);
  const before = new Set(downloads());
  await page.click('#applyFilesBtn');
  await waitForText(page, '#manyFilesText', await (async () => {
    await until(() => downloads().some((name) => !before.has(name) && name.endsWith('.zip')), 'the archive', 60_000);
    const name = downloads().find((n) => !before.has(n) && n.endsWith('.zip'));
    return `3 of 4 files cut into ${name}`;
  })(), 60_000);
  const archive = downloads().find((n) => !before.has(n) && n.endsWith('.zip'));
  assert.match(archive, /^cuts_\d{8}_\d{6}\.zip$/);
  assert.deepEqual(zipNames(path.join(env.home.downloads, archive)), [
    'loud/loud_segment_1.wav', 'loud/loud_segment_2.wav', 'loud_1/loud_1_segment_1.wav', 'loud_1/loud_1_segment_2.wav',
    'short/short_segment_1.wav', 'short/short_segment_2.wav',
  ]);
  assert.deepEqual(await page.locator('#manyFilesFailed .result-failure-input').allTextContents(), ['notes.mp3']);
  // Explained by the reason the host found (conversion_failed), not the tool's raw text.
  assert.equal(await page.locator('#manyFilesFailed .result-failure-text').textContent(),
    'The conversion failed: the file may be damaged or not a media file.');
  const sent = page.invoked.find((c) => c.name === 'slice_media_bulk_files').args;
  assert.deepEqual({ ...sent, jobId: undefined }, {
    inputPaths: [media.loud, media.loudMp3, media.short, media.text],
    cuts: [{ start_time: 1, duration: 1 }, { start_time: 3, duration: 1.5 }],
    mediaType: 'audio', customName: null, customFormat: 'wav', jobId: undefined,
  });
  assert.equal(await page.locator('.cut-tag').count(), 2, 'the list stays for more files');
  page.invoked.length = 0;
  await page.click('#manyFilesShow');
  await until(() => page.invoked.some((c) => c.name === 'show_file_in_folder'), 'show_file_in_folder');
  assert.deepEqual(page.invoked.find((c) => c.name === 'show_file_in_folder').args,
    { path: path.join(env.home.downloads, archive) });
  const centered = page.waitForResponse((response) => response.url().endsWith('/window/center'));
  await page.click('#editorBackBtn');
  await centered;
});
