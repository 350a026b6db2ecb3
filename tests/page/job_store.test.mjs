// The job list's data and units without a browser: rows kept by the host's events, the page's own
// ending of a row when no final event comes, the order and nesting of rows, speeds and times left.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import {
  addJob, applyJobEvent, applyBatchResult, batchResultOf, childrenOf, dismissJob, finalOf, followJob, hasRunningJobs,
  jobById, newJobId, topLevelJobs,
} from '../../page/jobs/store.js';
import { formatSpeed, formatEta } from '../../page/jobs/units.js';

test('speeds in decimal units in the language\'s own form; times left as m:ss or h:mm:ss', () => {
  const speeds = [
    [999, 'en', '999 byte/s'], [45_600, 'en', '46 kB/s'], [1_234_567, 'en', '1.2 MB/s'], [12_345_678, 'en', '12 MB/s'],
    [3_500_000_000, 'en', '3.5 GB/s'], [1_234_567, 'de', '1,2 MB/s'], [1_234_567, 'fr', '1,2\u202fMo/s'],
    [1_234_567, 'ua', '1,2 МБ/с'], [null, 'en', ''], [-1, 'en', ''], [Number.NaN, 'en', ''],
  ];
  for (const [value, language, text] of speeds) assert.equal(formatSpeed(value, language), text, `${value} ${language}`);
  const times = [[0, '0:00'], [5, '0:05'], [59.6, '1:00'], [754, '12:34'], [3723, '1:02:03'], [null, ''], [-3, '']];
  for (const [value, text] of times) assert.equal(formatEta(value), text, String(value));
});

test('job ids are unique and of the form the host accepts', () => {
  const ids = Array.from({ length: 50 }, () => newJobId());
  assert.equal(new Set(ids).size, ids.length);
  for (const id of ids) assert.match(id, /^[A-Za-z0-9_-]{1,64}$/);
});

test('the host\'s events fill the rows; the final one is kept; a batch\'s entries hang under it', async () => {
  addJob({ id: 'b1', kind: 'batch', title: '' });
  applyJobEvent({ id: 'b1', stage: 'downloading', percent: null, speed: null, eta: null });
  applyJobEvent({ id: 'e1', parent: 'b1', kind: 'batch-entry', title: 'a.wav', stage: 'converting', percent: 40, speed: 10, eta: 3 });
  applyJobEvent({ id: 'e2', parent: 'b1', kind: 'batch-entry', title: 'b.wav', stage: 'queued', percent: null });
  assert.deepEqual(childrenOf('b1').map((job) => job.id), ['e1', 'e2']);
  assert.equal(topLevelJobs().some((job) => job.id === 'e1'), false);
  assert.equal(hasRunningJobs(), true);
  assert.equal(jobById('e1').percent, 40);

  const ended = finalOf('b1');
  applyBatchResult({ id: 'b1', archive: 'x.zip', total: 2, failed: [{ input: 'b.wav', error: 'bad' }] });
  const told = { code: 'tool_failed', message: 'FFmpeg failed: bad', line: 'FFmpeg failed: bad', key: 'hostFfmpegFailed',
    args: ['bad'] };
  applyJobEvent({ id: 'e2', stage: 'failed', error: told, reason: null });
  applyJobEvent({ id: 'b1', stage: 'done', path: '/d/x.zip', percent: 100 });
  assert.equal((await ended).path, '/d/x.zip');
  assert.equal(batchResultOf('b1').failed.length, 1);
  assert.deepEqual(jobById('e2').error, told);
  // An event after the final one does not bring the row back to life.
  applyJobEvent({ id: 'b1', stage: 'packing', percent: 50 });
  assert.equal(jobById('b1').stage, 'done');
  assert.equal(jobById('b1').speed, null);

  dismissJob('b1');
  assert.equal(jobById('b1'), null);
  assert.equal(jobById('e1'), null, 'the entries go with their batch');
});

test('running rows cannot be dismissed; newest rows come first', () => {
  addJob({ id: 'r1', kind: 'convert', title: 'one.wav' });
  addJob({ id: 'r2', kind: 'convert', title: 'two.wav' });
  dismissJob('r1');
  assert.notEqual(jobById('r1'), null);
  const order = topLevelJobs().map((job) => job.id);
  assert.ok(order.indexOf('r2') < order.indexOf('r1'), order.join(','));
  applyJobEvent({ id: 'r1', stage: 'cancelled' });
  applyJobEvent({ id: 'r2', stage: 'cancelled' });
});

test('without a final event the row ends as the invocation did; a late final event of the host wins', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    addJob({ id: 'f1', kind: 'download', title: 'link' });
    const cancelled = Object.assign(new Error('Cancelled'), { code: 'cancelled' });
    await assert.rejects(followJob('f1', Promise.reject(cancelled)), cancelled);
    assert.equal(jobById('f1').stage, 'queued');
    mock.timers.tick(3000);
    await Promise.resolve();
    await Promise.resolve();
    assert.equal(jobById('f1').stage, 'cancelled');
    applyJobEvent({ id: 'f1', stage: 'failed', error: { code: 'tool_failed', message: 'ERROR: refused' } });
    assert.equal(jobById('f1').stage, 'failed');
    assert.equal(jobById('f1').error.message, 'ERROR: refused');

    addJob({ id: 'f2', kind: 'convert', title: 'x.wav' });
    assert.equal(await followJob('f2', Promise.resolve('/d/x.mp3'), String), '/d/x.mp3');
    // The host's final event inside the grace time: the row is the host's, the page's outcome is dropped.
    applyJobEvent({ id: 'f2', stage: 'done', path: '/abs/x.mp3' });
    mock.timers.tick(3000);
    await Promise.resolve();
    assert.equal(jobById('f2').path, '/abs/x.mp3');
  } finally {
    mock.timers.reset();
  }
});
