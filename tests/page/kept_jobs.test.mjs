// Jobs that outlive a page and a host, against the real host and Debian's yt-dlp: a job taken over from a host
// that ended shows with the notice "Resumed 1 unfinished jobs" and goes with "Cancel all"; a row pauses and
// resumes from its buttons; a failed row's "Retry" runs the job again as a row of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startAll, startHost, startReleaseServer, makeHome, launchBrowser, newPage, openPanel, makeTone, recordEvents,
  jobEvents, startSlowMediaServer, closedPort, until, waitForText, useDebianYtdlp, invokeFromPage,
} from './support.mjs';

let browser;
let site;

before(async () => {
  browser = await launchBrowser();
  site = await startSlowMediaServer();
});
after(async () => {
  await browser?.close();
  await site?.close();
});

const row = (id) => `.job-row[data-job-id="${id}"]`;

test('a job a quit host left is resumed, told in a notice, and "Cancel all" ends it', async () => {
  const home = makeHome();
  useDebianYtdlp(home);
  const releases = await startReleaseServer();
  const stuck = site.page('left-behind');
  // What a host that no longer runs (pid 1 started at another moment) kept of its download.
  const queue = path.join(home.data, 'Brindlewick', 'Vantorix', 'queue.json');
  fs.writeFileSync(queue, JSON.stringify({
    jobs: [{
      id: 'job-7', owner: 'plenatrix-owner 1 1\n', command: 'download_media_stream', kind: 'download',
      title: stuck, source: stuck, stage: 'resolving', paused: false, notes: {}, folders: [],
      args: { url: stuck, format: 'mp3', isTemp: false },
    }],
  }));
  const host = await startHost(home, { PLENATRIX_API_HOST: releases.origin, PLENATRIX_DOWNLOAD_HOST: releases.origin });
  try {
    const page = await newPage(browser);
    const events = await recordEvents(page);
    await openPanel(page, host);
    await waitForText(page, '#resumedNotice .engine-notice-text', 'Resumed 1 unfinished jobs');
    await page.locator(row('job-7')).waitFor();
    const jobs = await invokeFromPage(page, 'get_jobs');
    assert.equal(jobs.ok[0].id, 'job-7');
    assert.equal(jobs.ok[0].resumed, true);

    await page.click('#resumedNotice [data-resumed-action="cancel"]');
    await until(() => jobEvents(events, 'job-7').some((e) => e.stage === 'cancelled'), 'the resumed job to end');
    assert.equal(await page.locator('#resumedNotice').count(), 0);
    await until(() => JSON.parse(fs.readFileSync(queue, 'utf8')).jobs.length === 0, 'the queue to empty');
  } finally {
    await host.stop();
    await releases.close();
    home.remove();
  }
});

test('a row pauses and resumes from its buttons; a failed row retries as a row of its own', async () => {
  const env = await startAll();
  useDebianYtdlp(env.home);
  try {
    const page = await newPage(browser);
    const events = await recordEvents(page);
    await openPanel(page, env.host);
    const song = makeTone(path.join(env.home.media, 'pause-me.mp3'), 300);
    const slow = site.media('pause-me.mp3', song);
    await page.click('[data-kind="audio"]');
    await page.fill('#mainInput', slow);
    await page.click('#mainBtn');
    const id = await (async () => {
      await until(() => page.invoked.some((c) => c.name === 'download_media_stream'), 'the download to start');
      return page.invoked.find((c) => c.name === 'download_media_stream').args.jobId;
    })();
    await until(() => jobEvents(events, id).some((e) => e.stage === 'downloading'), 'the download to run', 60_000);

    await page.click(`${row(id)} [data-job-action="pause"]`);
    await waitForText(page, `${row(id)} .job-stage`, 'Paused');
    assert.equal(await page.getAttribute(`${row(id)} [data-job-action="resume"]`, 'aria-label'), 'Resume');
    const paused = await invokeFromPage(page, 'get_jobs');
    assert.equal(paused.ok.find((job) => job.id === id).stage, 'paused');

    await page.click(`${row(id)} [data-job-action="resume"]`);
    await until(() => jobEvents(events, id).at(-1)?.stage !== 'paused', 'the job to run again');
    assert.equal(await page.locator(`${row(id)} [data-job-action="pause"]`).count(), 1);
    site.release('pause-me.mp3');
    await until(() => jobEvents(events, id).some((e) => e.stage === 'done'), 'the resumed job to finish', 120_000);
    await page.locator(`${row(id)} .job-made`).waitFor();
    assert.equal(await page.locator('#resultDialog').count(), 0);

    // A link nothing answers fails; "Retry" runs it again under a new id.
    const nowhere = `http://127.0.0.2:${await closedPort()}/gone.mp3`;
    await page.fill('#mainInput', nowhere);
    await page.click('#mainBtn');
    await until(() => page.invoked.filter((c) => c.name === 'download_media_stream').length === 2, 'the second job');
    const failed = page.invoked.filter((c) => c.name === 'download_media_stream')[1].args.jobId;
    await page.locator(`${row(failed)} [data-job-action="retry"]`).waitFor({ timeout: 120_000 });
    await page.click(`${row(failed)} [data-job-action="retry"]`);
    await until(() => page.invoked.some((c) => c.name === 'retry_job'), 'the retry');
    assert.deepEqual(page.invoked.find((c) => c.name === 'retry_job').args, { id: failed });
    await until(async () => (await page.locator('.job-list > .job-row').count()) === 3, 'the retried row');
    const retriedId = await page.locator('.job-list > .job-row').first().getAttribute('data-job-id');
    assert.notEqual(retriedId, failed);
    await until(() => jobEvents(events, retriedId).some((e) => e.stage === 'failed'), 'the retry to fail too', 120_000);
  } finally {
    await env.stop();
  }
});
