// What a batch's row says of its entries, from their stages: how many run while it works, how many were
// done and failed once it is over; DOM-free (the catalogue key and its values).
const ACTIVE = new Set(['resolving', 'downloading', 'converting', 'cutting', 'packing']);

// {key, values} for a batch in `stage` with entries in `entryStages`, or null where the batch's own stage
// says it best (no entries known yet, or packing, failed or cancelled).
export function batchSummary(stage, entryStages) {
  const total = entryStages.length;
  if (total === 0) return null;
  const count = (test) => entryStages.filter(test).length;
  const failed = count((s) => s === 'failed');
  if (stage === 'done') {
    const done = count((s) => s === 'done');
    return failed > 0
      ? { key: 'jobBatchDoneFailed', values: [done, total, failed] }
      : { key: 'jobBatchDone', values: [done, total] };
  }
  if (stage === 'failed' || stage === 'cancelled' || stage === 'packing') return null;
  const running = count((s) => ACTIVE.has(s));
  if (running === 0) return null;
  return { key: 'jobBatchRunning', values: [running, total] };
}
