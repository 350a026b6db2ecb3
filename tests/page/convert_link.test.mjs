// The Convert tab reads what a link is, against the real headless host and Debian's yt-dlp on a loopback site:
// the card of a medium, the Quality choice (only the heights an HLS master has; "Best" sends no quality), the
// range check, a playlist's entries and the download of the checked ones, a link that cannot be read, a page's
// subtitles embedded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startAll, launchBrowser, newPage, openPanel, until, waitForText, withoutJobId, useDebianYtdlp } from './support.mjs';
import { startMediaSite } from './media_site.mjs';

let browser;
let env;
let site;
before(async () => {
  browser = await launchBrowser();
  env = await startAll();
  useDebianYtdlp(env.home);
  site = await startMediaSite(path.join(env.home.root, 'site'));
});
after(async () => {
  await browser?.close();
  await site?.close();
  await env?.stop();
});

async function panelPage() {
  const page = await newPage(browser);
  await openPanel(page, env.host);
  return page;
}

const calls = (page, name) => page.invoked.filter((call) => call.name === name);
const optionValues = (page, selector) => page.$$eval(`${selector} option`, (options) => options.map((o) => o.value));

// The file (or folder) a job of the page saved once its row is done; a failed row fails the test with its text.
async function savedPath(page, jobId, timeout = 90_000) {
  let ended = null;
  await until(async () => {
    ended = await page.evaluate(async (id) => {
      const job = (await import('/jobs/store.js')).jobById(id);
      return job && ['done', 'failed', 'cancelled'].includes(job.stage) ? { stage: job.stage, path: job.path, error: job.error } : null;
    }, jobId);
    return ended !== null;
  }, `the end of ${jobId}`, timeout);
  assert.equal(ended.stage, 'done', JSON.stringify(ended.error));
  return ended.path;
}

function probeHeight(file) {
  return Number(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=height', '-of',
    'csv=p=0', file], { encoding: 'utf8' }).trim());
}

test('Enter on a link shows its card; a range is checked; the next Enter downloads it with "Best": no quality sent', async () => {
  const link = site.tone('Loopback Tone.mp3', 2);
  const page = await panelPage();
  try {
    await page.click('[data-kind="audio"]');
    await page.focus('#mainInput');
    await page.keyboard.type(link);
    await page.keyboard.press('Enter');
    await waitForText(page, '#mediaTitle', 'Loopback Tone', 60_000);
    assert.equal(await page.locator('#mediaCard').getAttribute('aria-label'), 'Media information');
    assert.deepEqual(calls(page, 'get_media_info').map((call) => call.args), [{ url: link }]);
    assert.equal(calls(page, 'download_media_stream').length, 0, 'the first Enter only reads the link');
    // Reading the link is no job of the list.
    assert.equal(await page.locator('.job-row').count(), 0);
    // MP3 offers the bit rates; the choice is labelled for screen readers.
    assert.deepEqual(await optionValues(page, '#qualitySelect'), ['best', 'a320', 'a256', 'a192', 'a128', 'more']);
    assert.equal(await page.locator('label[for="qualitySelect"]').innerText(), 'Quality');
    assert.equal(await page.inputValue('#qualitySelect'), 'best');

    // An end before the start is refused with its text, and nothing starts.
    await page.fill('#convertStartInput', '0:01.5');
    await page.fill('#convertEndInput', '1');
    await page.focus('#convertEndInput');
    await page.keyboard.press('Enter');
    await waitForText(page, '#errorLine', 'Error: The end must come after the start');
    assert.equal(await page.getAttribute('#convertEndInput', 'aria-invalid'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'convertEndInput');
    await page.fill('#convertEndInput', 'later');
    await page.keyboard.press('Enter');
    await waitForText(page, '#errorLine', 'Error: Write a time as 90, 1:30 or 01:20:00');
    assert.equal(calls(page, 'download_media_stream').length, 0);
    await page.fill('#convertStartInput', '');
    await page.fill('#convertEndInput', '');

    // Leaving the field and coming back reads nothing again; Enter now downloads.
    await page.keyboard.press('Shift+Tab');
    await page.focus('#mainInput');
    await page.keyboard.press('Enter');
    await until(() => calls(page, 'download_media_stream').length === 1, 'the download');
    assert.equal(calls(page, 'get_media_info').length, 1);
    const [call] = calls(page, 'download_media_stream');
    assert.deepEqual(withoutJobId(call.args), { url: link, format: 'mp3', isTemp: false, rangeStart: null, rangeEnd: null });
    // The row shows the title the link was read with.
    assert.equal(await page.locator(`[data-job-id="${call.args.jobId}"] .job-title`).first().innerText(), 'Loopback Tone');
    assert.ok(fs.existsSync(await savedPath(page, call.args.jobId)));
  } finally {
    await page.context().close();
  }
});

test('an HLS master offers only its three heights; 480 is sent as {"height": 480} and remembered', async () => {
  const link = site.hls('hls');
  const page = await panelPage();
  try {
    await page.click('[data-kind="video"]');
    await page.fill('#mainInput', link);
    await page.keyboard.press('Tab');  // leaving the field reads the link
    await page.locator('#mediaTitle').waitFor({ timeout: 60_000 });
    assert.deepEqual(await optionValues(page, '#qualitySelect'), ['best', 'h720', 'h480', 'h360', 'editor', 'more']);
    assert.deepEqual(await page.$$eval('#qualitySelect option', (options) => options.map((o) => o.textContent)),
      ['Best', '720p', '480p', '360p', 'Editor-friendly (H.264 + AAC)', 'More...']);
    // "More..." lists the real formats to pick one.
    await page.selectOption('#qualitySelect', 'more');
    await page.locator('#formatIdSelect').waitFor();
    const formats = await page.$$eval('#formatIdSelect option', (options) => options.map((o) => o.textContent));
    assert.equal(formats.length, 3, formats.join('\n'));
    assert.match(formats.join('\n'), /×480 .*avc1\+mp4a/);
    await page.selectOption('#qualitySelect', 'best');
    await until(async () => (await page.locator('#formatIdSelect').count()) === 0, 'the format list to go');
    // By keyboard: two steps down from "Best" is 480; the focus stays on the choice as the panel is drawn anew.
    await page.focus('#qualitySelect');
    await page.keyboard.press('ArrowDown');
    await until(async () => (await page.inputValue('#qualitySelect')) === 'h720', '720 chosen');
    await page.keyboard.press('ArrowDown');
    await until(async () => (await page.inputValue('#qualitySelect')) === 'h480', '480 chosen');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'qualitySelect');
    await page.click('#mainBtn');
    await until(() => calls(page, 'download_media_stream').length === 1, 'the download');
    const { args } = calls(page, 'download_media_stream')[0];
    assert.deepEqual(withoutJobId(args), { url: link, format: 'mp4', isTemp: false, rangeStart: null, rangeEnd: null,
      quality: { height: 480 } });
    assert.equal(probeHeight(await savedPath(page, args.jobId)), 480);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('plenatrix_quality'))),
      { video: 'h480', audio: 'best' });
  } finally {
    await page.context().close();
  }
});

test('a playlist (an RSS feed of three enclosures) lists its entries; two checked start download_playlist with theirs', async () => {
  for (const name of ['t1.mp3', 't2.mp3', 't3.mp3']) site.tone(name, 1);
  const link = site.feed('feed.rss', 'Loop Feed', [['First tone', 't1.mp3', 61], ['Second tone', 't2.mp3'], ['Third tone', 't3.mp3', 3]]);
  const page = await panelPage();
  try {
    await page.click('[data-kind="audio"]');
    // A range typed before the link is no part of a playlist's download (a playlist shows no range).
    await page.fill('#convertStartInput', 'soon');
    await page.fill('#mainInput', link);
    await page.keyboard.press('Enter');
    await page.locator('#playlistBox').waitFor({ timeout: 60_000 });
    assert.equal(await page.locator('#mediaTitle').innerText(), 'Loop Feed');
    assert.deepEqual(await page.locator('.entry-title').allInnerTexts(), ['First tone', 'Second tone', 'Third tone']);
    // The durations the feed gives (the second gives none); the card counts the entries.
    assert.deepEqual(await page.locator('.playlist-entry').allInnerTexts(), ['First tone\n1:01', 'Second tone', 'Third tone\n0:03']);
    assert.match(await page.locator('.media-count').innerText(), /^3 items$/);
    assert.equal(await page.locator('#mainBtn').innerText(), 'Download 3 of 3');
    assert.equal(await page.locator('#convertStartInput').count(), 0, 'a playlist has no range');
    // None, then All, by keyboard; then one entry off.
    await page.focus('#playlistNoneBtn');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#mainBtn').isDisabled(), true);
    assert.equal(await page.locator('[data-entry]:checked').count(), 0);
    await page.focus('#playlistAllBtn');
    await page.keyboard.press('Space');
    assert.equal(await page.locator('[data-entry]:checked').count(), 3);
    await page.focus('[data-entry="2"]');
    await page.keyboard.press('Space');
    assert.equal(await page.locator('#mainBtn').innerText(), 'Download 2 of 3');
    // The notices shown, as they come (each fades after a while).
    await page.evaluate(() => {
      window.seenToasts = [];
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (node instanceof Element && node.classList.contains('toast')) window.seenToasts.push(node.textContent);
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.click('#mainBtn');
    await until(() => calls(page, 'download_playlist').length === 1, 'the playlist download');
    assert.deepEqual(withoutJobId(calls(page, 'download_playlist')[0].args), { url: link, items: [1, 3], format: 'mp3' });
    assert.equal(calls(page, 'download_media_stream').length, 0);
    const id = calls(page, 'download_playlist')[0].args.jobId;
    const folder = await savedPath(page, id);
    assert.equal(path.dirname(folder), env.home.downloads);
    assert.deepEqual(fs.readdirSync(folder).sort().map((name) => name.replace(/^0*/, '')),
      ['1 - First tone.mp3', '3 - Third tone.mp3']);
    // Every entry made it: a notice names the folder, no dialog.
    const notice = `Saved ${path.basename(folder)} in ${env.home.downloads}`;
    await until(() => page.evaluate((text) => window.seenToasts.some((seen) => seen.includes(text)), notice), notice);
    assert.equal(await page.locator('#resultDialog').count(), 0);
    // The entries are nested under the playlist's row, which counts them.
    assert.equal(await page.locator(`[data-job-id="${id}"] + .job-children .job-entry`).count(), 2);
    assert.equal(await page.locator(`[data-job-id="${id}"] .job-stage`).first().innerText(), '2 of 2 done');
  } finally {
    await page.context().close();
  }
});

test('a link that cannot be read says why in place and still converts on the button; a local file has no card', async () => {
  const link = site.url('missing-page');
  const page = await panelPage();
  try {
    await page.fill('#mainInput', link);
    await page.keyboard.press('Enter');
    const failure = page.locator('#mediaCard.media-card-failed[role="alert"]');
    await failure.waitFor({ timeout: 60_000 });
    assert.match(await failure.innerText(), /^Could not read the media info: .*404/);
    assert.equal(await page.locator('#mediaRetryBtn').innerText(), 'Retry');
    assert.equal(await page.isEnabled('#mainBtn'), true);
    await page.click('#mainBtn');
    await until(() => calls(page, 'download_media_stream').length === 1, 'the download despite the failed reading');
    await page.locator('#errorLine').waitFor({ timeout: 60_000 });

    const local = path.join(env.home.media, 'a.wav');
    await page.fill('#mainInput', local);
    await page.keyboard.press('Tab');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(calls(page, 'get_media_info').length, 1);
    assert.equal(await page.locator('#mediaCard, #qualitySelect, #convertStartInput').count(), 0);
  } finally {
    await page.context().close();
  }
});

test('a page with a <video> and a WebVTT <track> offers its subtitles; a checked language is sent to embed', async () => {
  site.clip('clip.mp4', 1);
  fs.writeFileSync(path.join(site.root, 'en.vtt'), 'WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n');
  fs.writeFileSync(path.join(site.root, 'subtitled.html'), `<!DOCTYPE html><html><head><title>Subtitled Clip</title></head>
<body><video controls src="clip.mp4"><track kind="subtitles" srclang="en" label="English" src="en.vtt"></video></body></html>`);
  const link = site.url('subtitled.html');
  const page = await panelPage();
  try {
    await page.click('[data-kind="video"]');
    await page.fill('#mainInput', link);
    await page.keyboard.press('Enter');
    await page.locator('#subtitlesBox').waitFor({ timeout: 60_000 });
    // Debian's generic extractor adds " (1)" to a page's title.
    assert.match(await page.locator('#mediaTitle').innerText(), /^Subtitled Clip( \(1\))?$/);
    assert.equal(await page.locator('#subtitlesBox legend').innerText(), 'Subtitles');
    assert.deepEqual(await page.locator('#subtitlesBox .check-row').allInnerTexts(), ['en', 'Put them into the video']);
    assert.equal(await page.isChecked('#subtitleEmbedCheck'), true);
    assert.equal(await page.locator('#subtitleAutoCheck').count(), 0, 'the page has no automatic captions');
    assert.equal(await page.locator('#chaptersBox').count(), 0, 'nor chapters');
    await page.focus('[data-subtitle="en"]');
    await page.keyboard.press('Space');
    // As audio the tracks are written beside the file: no embedding offered.
    await page.click('[data-kind="audio"]');
    assert.equal(await page.locator('#subtitleEmbedCheck').count(), 0);
    assert.equal(await page.locator('#subtitlesBox .choice-note').innerText(), 'Written as .srt files beside the audio');
    await page.click('[data-kind="video"]');
    assert.equal(await page.isChecked('[data-subtitle="en"]'), true, 'the checked language stays checked');
    await page.click('#mainBtn');
    await until(() => calls(page, 'download_media_stream').length === 1, 'the download');
    assert.deepEqual(withoutJobId(calls(page, 'download_media_stream')[0].args), { url: link, format: 'mp4', isTemp: false,
      rangeStart: null, rangeEnd: null, subtitles: { languages: ['en'], embed: true, auto: false } });
    const file = await savedPath(page, calls(page, 'download_media_stream')[0].args.jobId);
    const streams = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', file],
      { encoding: 'utf8' }).split('\n').filter((line) => line !== '');
    assert.ok(streams.includes('subtitle'), `the MP4 holds ${streams.join(', ')}`);
  } finally {
    await page.context().close();
  }
});
