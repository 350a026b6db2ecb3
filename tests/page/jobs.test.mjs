// Jobs of the Convert and Batch tabs against the real host and the real ffmpeg: conversion of a
// local file, a batch archive, a running job that leaves the panel usable with its cancel button, the
// extension's links, host errors shown escaped, and failed invocations as errors that carry the host's
// text and code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startAll, launchBrowser, newPage, openPanel, hostHasCommand, makeTone, interceptEvents, holdCommand,
  waitForText, until, withoutJobId,
} from './support.mjs';

let browser;
let env;
const commands = {};
before(async () => {
  browser = await launchBrowser();
  env = await startAll();
  const page = await newPage(browser);
  await page.goto(env.host.url);
  for (const name of ['download_media_stream', 'download_multiple_media_async']) {
    commands[name] = await hostHasCommand(page, name);
  }
  await page.context().close();
});
after(async () => {
  await browser?.close();
  await env?.stop();
});

async function panelPage({ events = false } = {}) {
  const page = await newPage(browser);
  const injector = events ? await interceptEvents(page) : null;
  await openPanel(page, env.host);
  return { page, injector };
}

// Keeps the text of every notice the page shows from now on in window.seenToasts (a notice goes after 2.5 s).
async function recordToasts(page) {
  await page.evaluate(() => {
    window.seenToasts = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node instanceof Element && node.classList.contains('toast')) window.seenToasts.push(node.textContent);
        }
      }
    }).observe(document.body, { childList: true });
  });
}

// Why a test of a command cannot run yet, or null.
const missing = (name) => (commands[name] ? null : `the host has no ${name} yet`);

test('a local file converted to MP3 ends in its row with Open and Show in folder, and a notice naming the file; no dialog', async (t) => {
  if (missing('download_media_stream')) return t.skip(missing('download_media_stream'));
  const source = makeTone(path.join(env.home.media, 'tone <img src=x onerror=alert(1)> & one.wav'), 1);
  const { page } = await panelPage();
  try {
    await page.click('[data-kind="audio"]');
    await page.fill('#mainInput', source);
    await recordToasts(page);
    await page.click('#mainBtn');
    const call = await (async () => {
      await until(() => page.invoked.some((c) => c.name === 'download_media_stream'), 'the job');
      return page.invoked.find((c) => c.name === 'download_media_stream');
    })();
    let saved = null;
    await until(async () => {
      saved = await page.evaluate(async (id) => {
        const job = (await import('/jobs/store.js')).jobById(id);
        return job?.stage === 'done' ? job.path : null;
      }, call.args.jobId);
      return saved !== null;
    }, 'the job to end', 60_000);
    assert.equal(path.dirname(saved), env.home.downloads);
    assert.match(path.basename(saved), /^tone .*one(_\d+)?\.mp3$/);
    await until(async () => (await page.evaluate(() => window.seenToasts)).length > 0, 'the notice');
    assert.deepEqual(await page.evaluate(() => window.seenToasts),
      [`✅ Saved ${path.basename(saved)} in ${env.home.downloads}`]);
    assert.deepEqual(withoutJobId(call.args), { url: source, format: 'mp3', isTemp: false, rangeStart: null, rangeEnd: null });
    assert.ok(fs.statSync(saved).size > 0, saved);
    assert.equal(await page.locator('.toast img').count(), 0);
    // Nothing modal waits for a click: the next job can start at once.
    assert.equal(await page.locator('#resultDialog, [role="dialog"], [aria-modal="true"]').count(), 0);
    assert.equal(await page.inputValue('#mainInput'), '');
    const row = `.job-row[data-job-id="${call.args.jobId}"]`;
    await waitForText(page, `${row} .job-stage`, 'Done');
    assert.deepEqual(await page.locator(`${row} .job-made .job-link`).allTextContents(), ['Open', 'Show in folder']);

    await page.click(`${row} [data-job-action="open"]`);
    await until(() => page.invoked.some((c) => c.name === 'open_file'), 'the open_file invocation');
    assert.deepEqual(page.invoked.find((c) => c.name === 'open_file').args, { path: saved });
    await page.click(`${row} [data-job-action="show"]`);
    await until(() => page.invoked.some((c) => c.name === 'show_file_in_folder'), 'the show_file_in_folder invocation');
    assert.deepEqual(page.invoked.find((c) => c.name === 'show_file_in_folder').args, { path: saved });
    assert.equal(await page.locator('#errorLine').count(), 0);

    // The host opens only what a finished job made: the source file, which no job made, is refused in words.
    await page.evaluate(async (file) => (await import('/jobs/list.js')).openProduced(file), source);
    await waitForText(page, '#errorLine', `Error: Only a file a finished job made can be opened: ${source}`);
    await page.selectOption('#languageSelect', 'de');
    await waitForText(page, '#errorLine',
      `Fehler: Nur eine Datei, die ein abgeschlossener Auftrag erstellt hat, kann geöffnet werden: ${source}`);
  } finally {
    await page.context().close();
  }
});

test('in "ua" the notice and the row\'s buttons are Ukrainian; audio WEBM is sent as "webm_audio"', async (t) => {
  if (missing('download_media_stream')) return t.skip(missing('download_media_stream'));
  const source = makeTone(path.join(env.home.media, 'tone-two.wav'), 1);
  const { page } = await panelPage();
  try {
    await page.selectOption('#languageSelect', 'ua');
    await page.click('[data-kind="audio"]');
    await page.click('[data-format="webm"]');
    await page.fill('#mainInput', source);
    await page.click('#mainBtn');
    await waitForText(page, '.toast', `✅ Збережено tone-two_1.webm у ${env.home.downloads}`, 60_000);
    assert.equal(page.invoked.find((c) => c.name === 'download_media_stream').args.format, 'webm_audio');
    assert.deepEqual(await page.locator('.job-made .job-link').allTextContents(), ['Відкрити', 'Показати в папці']);
    assert.ok(fs.existsSync(path.join(env.home.downloads, 'tone-two_1.webm')));
    assert.equal(await page.locator('#resultDialog').count(), 0);
  } finally {
    await page.context().close();
  }
});

test('a batch with the archive name left empty gets the name the field shows', async (t) => {
  if (missing('download_multiple_media_async')) return t.skip(missing('download_multiple_media_async'));
  const first = makeTone(path.join(env.home.media, 'shown-a.wav'), 1);
  const second = makeTone(path.join(env.home.media, 'shown-b.wav'), 1);
  const { page } = await panelPage();
  try {
    await page.click('[data-tab="batch"]');
    await page.click('[data-kind="audio"]');
    await page.fill('#batchInput', `${first}\n${second}`);
    const shown = await page.getAttribute('#archiveName', 'placeholder');
    assert.match(shown, /^batch_\d{6}$/);
    await page.click('#mainBtn');
    await waitForText(page, '.toast', `✅ Saved ${shown}.zip in ${env.home.downloads}`, 120_000);
    const call = page.invoked.find((c) => c.name === 'download_multiple_media_async');
    assert.equal(call.args.archiveName, shown);
    assert.equal(await page.locator('#resultDialog').count(), 0, 'a batch without failures ends in its row');
    assert.ok(fs.existsSync(path.join(env.home.downloads, `${shown}.zip`)));
  } finally {
    await page.context().close();
  }
});

test('a batch of two local files ends in its row with a notice naming the archive', async (t) => {
  if (missing('download_multiple_media_async')) return t.skip(missing('download_multiple_media_async'));
  const first = makeTone(path.join(env.home.media, 'batch-a.wav'), 1);
  const second = makeTone(path.join(env.home.media, 'batch-b.wav'), 1);
  const { page } = await panelPage();
  try {
    await page.click('[data-tab="batch"]');
    await page.click('[data-kind="audio"]');
    await page.fill('#batchInput', `\n  ${first}  \n\n${second}\n`);
    await page.fill('#archiveName', '  my_batch  ');
    await page.click('#mainBtn');
    await page.locator('.toast').waitFor({ timeout: 120_000 });
    const call = page.invoked.find((c) => c.name === 'download_multiple_media_async');
    assert.deepEqual(withoutJobId(call.args), { urls: [first, second], format: 'mp3', archiveName: 'my_batch' });
    const notice = await page.locator('.toast').textContent();
    const name = notice.replace('✅ Saved ', '').replace(` in ${env.home.downloads}`, '');
    assert.match(name, /^my_batch.*\.zip$/, notice);
    // No folder chosen: the archive in the download folder, as the host reported it; the row shows it.
    assert.ok(fs.statSync(path.join(env.home.downloads, name)).size > 0);
    const row = `.job-row[data-job-id="${call.args.jobId}"]`;
    await page.click(`${row} [data-job-action="show"]`);
    await until(() => page.invoked.some((c) => c.name === 'show_file_in_folder'), 'show_file_in_folder');
    assert.deepEqual(page.invoked.find((c) => c.name === 'show_file_in_folder').args,
      { path: path.join(env.home.downloads, name) });
    assert.equal(await page.locator('#resultDialog').count(), 0);
    assert.equal(await page.inputValue('#archiveName'), '  my_batch  ');
  } finally {
    await page.context().close();
  }
});

test('while a job runs: the tabs, inputs and main button stay usable; the cancel button cancels', async () => {
  const { page } = await panelPage();
  const held = await holdCommand(page, 'download_media_stream');
  try {
    await page.fill('#mainInput', '/nonexistent/first.mp3');
    await page.click('#mainBtn');
    await held.arrival;
    const id = page.invoked.find((c) => c.name === 'download_media_stream').args.jobId;
    assert.equal(await page.locator(`.job-row[data-job-id="${id}"] .job-stage`).textContent(), 'Queued');
    assert.equal(await page.locator('#mainBtn').textContent(), 'Convert File');
    assert.equal(await page.inputValue('#mainInput'), '');
    assert.equal(await page.isEnabled('#mainInput'), true);
    assert.equal(await page.isDisabled('#mainBtn'), true, 'the emptied input leaves nothing to start');
    for (const tab of ['single', 'batch', 'extension', 'cutter']) assert.equal(await page.isEnabled(`[data-tab="${tab}"]`), true);
    assert.equal(await page.isEnabled('[data-kind="audio"]'), true);
    await page.fill('#mainInput', '/nonexistent/next.mp3');
    assert.equal(await page.isEnabled('#mainBtn'), true);
    await page.click('#cancelBtn');
    await until(() => page.invoked.some((c) => c.name === 'cancel_all_downloads'), 'the cancel invocation');
    held.release();
    await page.locator('#cancelBtn').waitFor({ state: 'detached' });
    assert.equal(await page.locator('#errorLine').count(), 1, 'the released job failed: no such file');
  } finally {
    held.release();
    await page.context().close();
  }
});

test('the extension\'s links run as a batch at once, also while another job runs, with their row', async () => {
  const { page, injector } = await panelPage({ events: true });
  const job = await holdCommand(page, 'download_media_stream');
  const batch = await holdCommand(page, 'download_multiple_media_async');
  try {
    await page.click('[data-kind="audio"]');
    await page.click('[data-format="wav"]');
    await page.fill('#mainInput', '/nonexistent/second.mp3');
    await page.click('#mainBtn');
    await job.arrival;
    await injector.send('ext-urls-received', []);
    await injector.send('ext-urls-received', ['/nonexistent/a.mp3', '/nonexistent/b.mp3']);
    await batch.arrival;
    const batches = page.invoked.filter((c) => c.name === 'download_multiple_media_async');
    assert.deepEqual(batches.map((c) => withoutJobId(c.args)), [{ urls: ['/nonexistent/a.mp3', '/nonexistent/b.mp3'], format: 'wav' }]);
    const id = batches[0].args.jobId;
    assert.notEqual(id, page.invoked.find((c) => c.name === 'download_media_stream').args.jobId);
    await waitForText(page, `.job-row[data-job-id="${id}"] .job-title`, 'Batch');
    assert.equal(await page.locator('.job-list > .job-row').count(), 2);
    assert.equal(await page.isEnabled('[data-tab="batch"]'), true);
    job.release();
    batch.release();
    await page.locator('#cancelBtn').waitFor({ state: 'detached' });
    await waitForText(page, `.job-row[data-job-id="${id}"] .job-stage`, 'Failed');
  } finally {
    job.release();
    batch.release();
    await page.context().close();
  }
});

test('the native window\'s dropped paths reach the Convert input', async () => {
  const { page, injector } = await panelPage({ events: true });
  try {
    await injector.send('drag-drop', { kind: 'over', paths: ['/home/u/ignored.mp3'] });
    await injector.send('drag-drop', { kind: 'drop', paths: ['/home/u/notes.txt'] });
    await injector.send('drag-drop', { kind: 'drop', paths: ['/home/u/clip.WEBM', '/home/u/b.mp3'] });
    await page.waitForFunction(() => document.getElementById('mainInput').value !== '');
    assert.equal(await page.inputValue('#mainInput'), '/home/u/clip.WEBM');
  } finally {
    await page.context().close();
  }
});

test('host errors and markup in file names are shown as text', async () => {
  const { page } = await panelPage();
  try {
    const input = '/nonexistent/<img src=x onerror="document.title=\'pwned\'">.mp3';
    await page.fill('#mainInput', input);
    const answer = page.waitForResponse((r) => r.url().endsWith('/invoke/download_media_stream'));
    await page.click('#mainBtn');
    const envelope = await (await answer).json();
    assert.equal(typeof envelope.error, 'string');
    await waitForText(page, '#errorLine', `Error: ${envelope.error}`);
    assert.equal(await page.locator('#errorLine *').count(), 0);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.equal(await page.title(), 'Plenatrix');

    const long = `https://example.invalid/watch?v=${'a'.repeat(10_000)}`;
    await page.fill('#mainInput', long);
    await page.click('#mainBtn');
    await until(() => page.invoked.filter((c) => c.name === 'download_media_stream').length === 2, 'the long link');
    assert.equal(page.invoked.filter((c) => c.name === 'download_media_stream')[1].args.url, long);
    await page.locator('#errorLine').waitFor();
    assert.equal(await page.isDisabled('[data-tab="batch"]'), false);
  } finally {
    await page.context().close();
  }
});

test('a failed invocation rejects with an Error carrying the host\'s text and code; the error line shows that text in the page language', async () => {
  const { page } = await panelPage();
  try {
    const missing = path.join(env.home.media, 'no such folder', 'gone.wav');
    const failures = await page.evaluate(async (file) => {
      const { invoke, CommandError } = await import('/bridge.js');
      const calls = [
        ['download_media_stream', { url: '/nonexistent/clip.mp3', format: 'mp3', isTemp: false }],
        ['download_media_stream', { url: 'not a link at all', format: 'mp3', isTemp: false }],
        ['get_media_waveform', { path: file }],
        ['check_file_exists', { customName: 1, customFormat: 'mp3' }],
      ];
      const caught = [];
      for (const [name, args] of calls) {
        try {
          caught.push({ resolved: await invoke(name, args) });
        } catch (error) {
          caught.push({
            error: error instanceof Error, command: error instanceof CommandError, message: error.message, code: error.code,
          });
        }
      }
      return caught;
    }, missing);
    assert.deepEqual(failures, [
      { error: true, command: true, message: 'File not found: /nonexistent/clip.mp3', code: 'not_found' },
      { error: true, command: true, message: 'Invalid URL provided', code: 'invalid_argument' },
      { error: true, command: true, message: 'File does not exist', code: 'not_found' },
      {
        error: true, command: true, code: 'invalid_argument',
        message: 'invalid args `customName` for command `check_file_exists`: invalid type: integer `1`, expected a string',
      },
    ]);

    // The same host failure through the Convert tab: the error line shows the text itself, and in
    // another language its translation with the path carried over.
    await page.fill('#mainInput', '/nonexistent/clip.mp3');
    await page.click('#mainBtn');
    await waitForText(page, '#errorLine', 'Error: File not found: /nonexistent/clip.mp3');
    assert.ok(page.invoked.some((c) => c.name === 'download_media_stream'));
    await page.selectOption('#languageSelect', 'ru');
    await waitForText(page, '#errorLine', 'Ошибка: Файл не найден: /nonexistent/clip.mp3');
    await page.selectOption('#languageSelect', 'de');
    await waitForText(page, '#errorLine', 'Fehler: Datei nicht gefunden: /nonexistent/clip.mp3');
    await page.selectOption('#languageSelect', 'en');

    // No host answer at all is an error of its own kind.
    await page.route('**/invoke/get_stream_port', (route) => route.abort());
    const unreachable = await page.evaluate(async () => {
      const { invoke } = await import('/bridge.js');
      return invoke('get_stream_port', {}).then(() => null, (error) => ({ message: error.message, code: error.code }));
    });
    assert.equal(unreachable.code, 'unreachable');
    assert.match(unreachable.message, /^Host unreachable: /);
  } finally {
    await page.context().close();
  }
});
