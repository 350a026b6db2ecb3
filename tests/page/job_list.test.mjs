// The job list against the real host, its real job events and Debian's yt-dlp and ffmpeg: rows with
// determinate and indeterminate bars, speed and time left, × cancelling one job, a second job started
// while the first runs, a batch's entries nested with the partial result told truthfully, and an
// unreachable site's failure explained with the raw text behind "Details".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startAll, launchBrowser, newPage, openPanel, makeTone, recordEvents, jobEvents, startSlowMediaServer, closedPort,
  until, waitForText, useDebianYtdlp,
} from './support.mjs';

let browser;
let env;
let site;

before(async () => {
  browser = await launchBrowser();
  env = await startAll();
  useDebianYtdlp(env.home);
  site = await startSlowMediaServer();
});
after(async () => {
  await browser?.close();
  await site?.close();
  await env?.stop();
});

async function listPage() {
  const page = await newPage(browser);
  const events = await recordEvents(page);
  await openPanel(page, env.host);
  return { page, events };
}

// The job id the page gave its `count`th invocation of `command`, once the invocation is on its way.
async function jobIdOf(page, command, count) {
  const calls = () => page.invoked.filter((c) => c.name === command);
  await until(() => calls().length >= count, `invocation ${count} of ${command}`);
  return calls()[count - 1].args.jobId;
}

const row = (id) => `.job-row[data-job-id="${id}"]`;
const isFinal = (stage) => ['done', 'failed', 'cancelled'].includes(stage);

// Waits for the host's final event of a job and returns it.
async function finalEvent(events, id, timeout = 120_000) {
  await until(() => jobEvents(events, id).some((e) => isFinal(e.stage)), `the final event of ${id}`, timeout);
  return jobEvents(events, id).find((e) => isFinal(e.stage));
}

test('two links at once: an indeterminate and a determinate bar with speed and time left; × cancels one job only', async () => {
  const { page, events } = await listPage();
  const song = makeTone(path.join(env.home.media, 'slow-song.mp3'), 600);
  const stuck = site.page('stuck-page');
  const slow = site.media('slow-song.mp3', song);
  try {
    await page.click('[data-kind="audio"]');
    await page.fill('#mainInput', stuck);
    await page.click('#mainBtn');
    // The row is there at once, before the invocation has even left.
    assert.equal(await page.locator('.job-list > .job-row').count(), 1);
    const first = await jobIdOf(page, 'download_media_stream', 1);
    assert.equal(await page.locator(`${row(first)} .job-title`).textContent(), stuck);
    assert.equal(await page.inputValue('#mainInput'), '');

    // A second job while the first runs: the main button and the tabs stay usable.
    await page.fill('#mainInput', slow);
    assert.equal(await page.isEnabled('#mainBtn'), true);
    assert.equal(await page.isEnabled('[data-tab="batch"]'), true);
    await page.click('#mainBtn');
    assert.equal(await page.locator('.job-list > .job-row').count(), 2);
    const second = await jobIdOf(page, 'download_media_stream', 2);
    assert.notEqual(second, first);
    // Newest first.
    assert.equal(await page.locator('.job-list > .job-row').first().getAttribute('data-job-id'), second);

    // The stuck page: the host reports the job as running with no share known, drawn as a moving bar.
    await until(() => jobEvents(events, first).some((e) => !isFinal(e.stage) && e.percent === null),
      'a running event of the stuck job');
    await page.locator(`${row(first)} .job-bar.job-bar-indeterminate`).waitFor();
    assert.equal(await page.locator(`${row(first)} .job-bar`).getAttribute('aria-valuenow'), null);

    // The slow download: a share, a speed and a time left from the host, drawn as they came.
    await until(() => jobEvents(events, second).some((e) => e.stage === 'downloading' && e.percent > 0
      && e.speed !== null && e.eta !== null), 'a download event with share, speed and time left', 60_000)
      .catch((error) => assert.fail(`${error.message}: ${JSON.stringify(jobEvents(events, second))}`));
    await until(() => page.evaluate((selector) => {
      const element = document.querySelector(selector);
      const bar = element?.querySelector('.job-bar');
      return bar && !bar.classList.contains('job-bar-indeterminate') && Number(bar.getAttribute('aria-valuenow')) > 0
        && element.querySelector('.job-speed').textContent !== '' && element.querySelector('.job-eta').textContent !== '';
    }, row(second)), 'the determinate row');
    const shown = await page.evaluate(async (selector) => {
      const { jobById } = await import('/jobs/store.js');
      const { formatSpeed, formatEta } = await import('/jobs/units.js');
      const element = document.querySelector(selector);
      const job = jobById(element.dataset.jobId);
      return {
        stage: element.querySelector('.job-stage').textContent,
        width: element.querySelector('.job-fill').style.width,
        percent: job.percent,
        speed: [element.querySelector('.job-speed').textContent, formatSpeed(job.speed, 'en')],
        eta: [element.querySelector('.job-eta').textContent, formatEta(job.eta)],
      };
    }, row(second));
    assert.equal(shown.stage, 'Downloading');
    assert.equal(shown.width, `${shown.percent}%`);
    assert.ok(shown.percent > 0 && shown.percent < 100, String(shown.percent));
    assert.equal(shown.speed[0], shown.speed[1]);
    assert.match(shown.speed[0], /^\d+(\.\d)? (byte|kB|MB|GB)\/s$/);
    assert.equal(shown.eta[0], shown.eta[1]);
    assert.match(shown.eta[0], /^\d+:\d\d(:\d\d)?$/);

    // × on the stuck job: cancel_job for that id; its row says "Cancelled"; the other keeps going.
    await page.click(`${row(first)} [data-job-action="cancel"]`);
    await until(() => page.invoked.some((c) => c.name === 'cancel_job'), 'the cancel_job invocation');
    assert.deepEqual(page.invoked.filter((c) => c.name === 'cancel_job').map((c) => c.args), [{ id: first }]);
    assert.equal((await finalEvent(events, first)).stage, 'cancelled');
    await waitForText(page, `${row(first)} .job-stage`, 'Cancelled');
    assert.equal(await page.locator(`${row(first)} .job-reason, ${row(first)} .job-details`).count(), 0);
    assert.equal(await page.locator('#errorLine').count(), 0, 'a cancelled job is no error');
    assert.equal(jobEvents(events, second).some((e) => isFinal(e.stage)), false);
    assert.equal(await page.locator('#cancelBtn').count(), 1);

    // The rest of the song: done in its row, no dialog in the way; a notice names the file and its folder; the
    // row offers "Open" (the file, through the host) and "Show in folder".
    site.release('slow-song.mp3');
    const done = await finalEvent(events, second);
    assert.equal(done.stage, 'done');
    assert.ok(path.isAbsolute(done.path) && fs.statSync(done.path).size > 0, done.path);
    await waitForText(page, '.toast', `✅ Saved ${path.basename(done.path)} in ${path.dirname(done.path)}`, 60_000);
    await waitForText(page, `${row(second)} .job-mark`, '✓');
    // The row names the medium as yt-dlp titled it, not by its link; the job's final record says the same.
    assert.equal(done.title, 'slow-song');
    assert.equal(await page.locator(`${row(second)} .job-title`).textContent(), 'slow-song');
    assert.equal(await page.locator('#resultDialog, [aria-modal="true"]').count(), 0);
    const opened = page.waitForResponse((r) => r.url().endsWith('/invoke/open_file'));
    await page.click(`${row(second)} [data-job-action="open"]`);
    const reply = await (await opened).json();
    assert.ok(Object.hasOwn(reply, 'ok') && !Object.hasOwn(reply, 'error'), JSON.stringify(reply));
    assert.deepEqual(page.invoked.find((c) => c.name === 'open_file').args, { path: done.path });
    assert.equal(await page.locator('#errorLine').count(), 0, 'the host opened the file the job made');
    await page.click(`${row(second)} [data-job-action="show"]`);
    await until(() => page.invoked.some((c) => c.name === 'show_file_in_folder'), 'show_file_in_folder');
    assert.deepEqual(page.invoked.find((c) => c.name === 'show_file_in_folder').args, { path: done.path });
    await page.locator('#cancelBtn').waitFor({ state: 'detached' });

    // Finished rows are dismissed one by one.
    await page.click(`${row(first)} [data-job-action="dismiss"]`);
    assert.equal(await page.locator(row(first)).count(), 0);
    assert.equal(await page.locator(row(second)).count(), 1);
    await page.click(`${row(second)} [data-job-action="dismiss"]`);
    assert.equal(await page.locator('#jobList').isHidden(), true);
  } finally {
    site.release('slow-song.mp3');
    await page.context().close();
  }
});

test('a batch with a broken entry: entries nested under the batch, "2 of 3" with the failed entry explained', async () => {
  const { page, events } = await listPage();
  const good = [makeTone(path.join(env.home.media, 'part-one.wav'), 1), makeTone(path.join(env.home.media, 'part-two.wav'), 1)];
  const broken = path.join(env.home.media, 'not-audio.wav');
  fs.writeFileSync(broken, 'this is text, not a wave file\n'.repeat(20));
  try {
    await page.click('[data-tab="batch"]');
    await page.click('[data-kind="audio"]');
    await page.fill('#batchInput', [good[0], broken, good[1]].join('\n'));
    await page.fill('#archiveName', 'mixed');
    await page.click('#mainBtn');
    const batch = await jobIdOf(page, 'download_multiple_media_async', 1);
    assert.equal(await page.locator(`${row(batch)} .job-title`).textContent(), 'mixed');

    const ended = await finalEvent(events, batch);
    assert.equal(ended.stage, 'done');
    await page.locator('#resultDialog').waitFor({ timeout: 60_000 });
    const report = events.find((e) => e.event === 'batch-result' && e.payload.id === batch)?.payload;
    assert.ok(report, 'the batch-result of the batch');
    assert.equal(report.total, 3);
    assert.deepEqual(report.failed.map((f) => f.input), [broken]);
    const name = path.basename(ended.path);
    assert.equal(await page.locator('.result-title').textContent(), 'Batch Finished With Errors');
    assert.equal(await page.locator('.result-message').textContent(),
      `2 of 3 files were processed and archived inside the ZIP package: ${name}`);
    assert.equal(await page.locator('#resultPath').textContent(), ended.path);
    assert.equal(ended.path, path.join(env.home.downloads, name));
    const listed = await page.locator('#resultFailures .result-failure').evaluateAll((items) => items.map((item) => [
      item.querySelector('.result-failure-input').textContent, item.querySelector('.result-failure-text').textContent]));
    // The entry as the host told it: its reason, last meaningful line and catalogue entry.
    assert.equal(typeof report.failed[0].line, 'string');
    const explained = await page.evaluate(async (entry) => {
      const { failureOf } = await import('/jobs/store.js');
      return (await import('/jobs/failure_text.js')).failureText(failureOf({ ...entry, message: entry.error }),
        entry.reason).text;
    }, report.failed[0]);
    assert.ok(explained !== '', 'the failure has a text');
    assert.deepEqual(listed, [[broken, explained]]);
    await page.click('#closeResultBtn');

    // The entries under the batch row, each from the host's own events.
    const entries = events.filter((e) => e.event === 'job-progress' && e.payload.parent === batch)
      .map((e) => e.payload.id).filter((id, i, all) => all.indexOf(id) === i);
    assert.equal(entries.length, 3);
    const nested = await page.locator(`${row(batch)} + .job-children > .job-entry`).evaluateAll(
      (rows) => rows.map((r) => [r.dataset.jobId, r.classList.contains('job-failed')]));
    assert.deepEqual(nested.map(([id]) => id).sort(), [...entries].sort());
    assert.equal(nested.filter(([, failed]) => failed).length, 1);
    // The batch's row counts its entries and is marked as failed, not "✓ Done".
    assert.equal(await page.locator(`${row(batch)} > .job-head > .job-stage`).textContent(), '2 of 3 done, 1 failed');
    assert.equal(await page.locator(`${row(batch)} > .job-head > .job-mark`).textContent(), '!');
    const [failedId] = nested.find(([, failed]) => failed);
    const failedEnd = await finalEvent(events, failedId);
    assert.equal(await page.locator(`${row(failedId)} .job-reason`).textContent(),
      await page.evaluate(async ([error, reason]) => (await import('/jobs/failure_text.js')).failureText(error, reason)
        .text, [failedEnd.error, failedEnd.reason]));
    assert.equal(await page.locator(`${row(failedId)} [data-job-action]`).count(), 1, 'only Details on an entry');
    await page.click(`${row(failedId)} [data-job-action="details"]`);
    assert.equal(await page.locator(`${row(failedId)} .job-details`).textContent(), failedEnd.error.message);
  } finally {
    await page.context().close();
  }
});

test('a link to a closed port through Debian\'s yt-dlp: the row explains the failure, "Details" holds the raw text', async () => {
  const { page, events } = await listPage();
  const link = `http://127.0.0.2:${await closedPort()}/clip.mp3`;
  try {
    await page.fill('#mainInput', link);
    await page.click('#mainBtn');
    const id = await jobIdOf(page, 'download_media_stream', 1);
    const ended = await finalEvent(events, id);
    assert.equal(ended.stage, 'failed');
    assert.match(ended.error.message, /Connection refused/);
    const explained = await page.evaluate(async ([error, reason]) =>
      (await import('/jobs/failure_text.js')).failureText(error, reason), [ended.error, ended.reason]);
    // The host's table of known failures names it; the row shows the catalogue's text and hint of that reason.
    assert.equal(ended.reason, 'network_error');
    const known = await page.evaluate(async () => {
      const { lookupText } = await import('/i18n/index.js');
      return { text: lookupText('en', 'failureNetworkError'), hint: lookupText('en', 'failureNetworkErrorHint') };
    });
    assert.notEqual(known.text, 'failureNetworkError');
    assert.deepEqual(explained, { text: known.text, hint: known.hint });
    assert.ok(!ended.error.message.includes(known.text), 'the explanation is not the raw text');
    await waitForText(page, `${row(id)} .job-reason`, explained.text);
    // The error line above the list says what the row explains; the tool's own text is nowhere on the page until
    // "Details" shows it (and then only there).
    await waitForText(page, '#errorLine', `Error: ${explained.text}`);
    const rawLines = ended.error.message.split('\n').map((line) => line.trim()).filter((line) => line.length > 12);
    assert.ok(rawLines.length > 0);
    const shownRaw = () => page.evaluate((lines) => lines.filter((line) => document.body.innerText.includes(line)),
      rawLines);
    assert.deepEqual(await shownRaw(), []);
    if (known.hint) assert.equal(await page.locator(`${row(id)} .job-hint`).textContent(), known.hint);
    assert.equal(await page.locator(`${row(id)} .job-stage`).textContent(), 'Failed');
    assert.equal(await page.locator(`${row(id)} .job-details`).count(), 0);
    await page.click(`${row(id)} [data-job-action="details"]`);
    assert.equal(await page.locator(`${row(id)} .job-details`).textContent(), ended.error.message);
    assert.deepEqual(await page.locator('#errorLine').textContent(), `Error: ${explained.text}`);
    assert.equal(await page.getAttribute(`${row(id)} [data-job-action="details"]`, 'aria-expanded'), 'true');
    await page.click(`${row(id)} [data-job-action="details"]`);
    assert.equal(await page.locator(`${row(id)} .job-details`).count(), 0);
    // The same row in another language: the stage and the button follow.
    await page.selectOption('#languageSelect', 'de');
    await waitForText(page, `${row(id)} .job-stage`, 'Fehlgeschlagen');
    assert.equal(await page.locator(`${row(id)} [data-job-action="details"]`).textContent(), 'Einzelheiten');
  } finally {
    await page.context().close();
  }
});
