// What a batch's row says of its entries: how many run while it works, how many were done and failed at
// its end, and nothing of its own where its stage says it best.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { batchSummary } from '../../page/jobs/batch_summary.js';

test('a batch counts its running entries while it works and its done and failed ones at its end', () => {
  const cases = [
    // The parent is still "queued" while its entries run: the entries tell.
    ['queued', ['downloading', 'converting', 'resolving', 'queued', 'queued', 'queued'],
      { key: 'jobBatchRunning', values: [3, 6] }],
    ['downloading', ['done', 'done', 'downloading', 'failed'], { key: 'jobBatchRunning', values: [1, 4] }],
    ['done', ['done', 'done', 'failed', 'done', 'done', 'done'], { key: 'jobBatchDoneFailed', values: [5, 6, 1] }],
    ['done', ['done', 'done'], { key: 'jobBatchDone', values: [2, 2] }],
    ['done', ['done', 'cancelled', 'failed'], { key: 'jobBatchDoneFailed', values: [1, 3, 1] }],
    // Its own stage says it best.
    ['queued', [], null],
    ['queued', ['queued', 'queued'], null],
    ['packing', ['done', 'done'], null],
    ['failed', ['failed', 'failed'], null],
    ['cancelled', ['done', 'cancelled'], null],
  ];
  for (const [stage, entries, expected] of cases) {
    assert.deepEqual(batchSummary(stage, entries), expected, `${stage} with ${entries.join(', ')}`);
  }
});
