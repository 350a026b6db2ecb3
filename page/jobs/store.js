// The jobs the page knows of: rows the page adds when it starts a job, kept current by the host's
// "job-progress" events, with the batches' "batch-result" reports; DOM-free.

const FINAL_STAGES = new Set(['done', 'failed', 'cancelled']);
// How long a finished invocation waits for its job's final event before the page settles the row
// from the invocation's own outcome (a host that sends no job events).
const SETTLE_GRACE_MS = 3000;
// Finished top-level rows kept before the oldest are dropped.
const FINISHED_KEPT = 50;

const jobs = new Map();  // id -> job, in the order they became known
const batchResults = new Map();  // batch id -> its batch-result payload
const finalWaiters = new Map();  // id -> [resolve]
const listeners = new Set();
// Jobs of kinds that are part of what the page shows, not work the user started (reading what a link is): no rows.
const UNLISTED_KINDS = new Set(['info']);
const unlisted = new Set();
let counter = 0;

export function isFinalStage(stage) {
  return FINAL_STAGES.has(stage);
}

// A fresh job id of the page: letters, digits and "-" only, unique across reloads.
export function newJobId() {
  counter += 1;
  const random = new Uint32Array(1);
  globalThis.crypto.getRandomValues(random);
  return `page-${Date.now().toString(36)}-${random[0].toString(36)}-${counter}`;
}

// Calls fn() after every change of the jobs.
export function onJobsChanged(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function changed() {
  for (const fn of [...listeners]) fn();
}

function blankJob(id) {
  return {
    id, parent: null, kind: '', title: '', source: null, stage: 'queued', percent: null, bytes: null,
    totalBytes: null, speed: null, eta: null, path: null, error: null, reason: null, detailsOpen: false,
  };
}

// A failure as the host's events carry it: {code, message, line, key, args}; `line` is the message's last
// meaningful line (the host picks it; a failure the page settles itself has its last written line), `key` and
// `args` the catalogue entry of the message (null and [] when it names none).
export function failureOf(error) {
  const message = String(error?.message ?? '');
  const written = message.split(/[\r\n]/).map((line) => line.trim()).filter((line) => line !== '');
  return {
    code: String(error?.code ?? 'failed'),
    message,
    line: typeof error?.line === 'string' ? error.line : written.at(-1) ?? '',
    key: typeof error?.key === 'string' ? error.key : null,
    args: Array.isArray(error?.args) ? error.args.map(String) : [],
  };
}

function dropOldFinished() {
  const finished = [...jobs.values()].filter((job) => job.parent === null && isFinalStage(job.stage));
  for (const job of finished.slice(0, Math.max(0, finished.length - FINISHED_KEPT))) removeWithChildren(job.id);
}

function removeWithChildren(id) {
  for (const job of [...jobs.values()]) if (job.parent === id) removeWithChildren(job.id);
  jobs.delete(id);
  batchResults.delete(id);
}

function finish(job) {
  const waiting = finalWaiters.get(job.id) ?? [];
  finalWaiters.delete(job.id);
  for (const resolve of waiting) resolve(job);
  dropOldFinished();
}

// Adds the row of a job the page starts, before its command is sent.
export function addJob({ id, kind, title, source = null, parent = null }) {
  const job = { ...blankJob(id), kind, title, source, parent };
  jobs.set(id, job);
  changed();
  return job;
}

const NUMERIC = ['percent', 'bytes', 'totalBytes', 'speed', 'eta'];

// Applies one "job-progress" payload; a job the page did not start gets its row here.
export function applyJobEvent(payload) {
  if (!payload || typeof payload !== 'object' || typeof payload.id !== 'string' || payload.id === '') return;
  if (unlisted.has(payload.id)) return;
  if (!jobs.has(payload.id) && UNLISTED_KINDS.has(payload.kind)) {
    unlisted.add(payload.id);
    return;
  }
  let job = jobs.get(payload.id);
  if (!job) {
    job = blankJob(payload.id);
    jobs.set(job.id, job);
  }
  // A row that has ended stays ended: a late event of the same job changes nothing but its details.
  const wasFinal = isFinalStage(job.stage);
  if (typeof payload.parent === 'string' && payload.parent !== '') job.parent = payload.parent;
  if (typeof payload.kind === 'string' && payload.kind !== '') job.kind = payload.kind;
  if (typeof payload.title === 'string' && payload.title !== '') job.title = payload.title;
  if (typeof payload.source === 'string') job.source = payload.source;
  for (const field of NUMERIC) {
    if (Object.hasOwn(payload, field)) job[field] = Number.isFinite(payload[field]) ? payload[field] : null;
  }
  const replacesPageEnd = job.settledByPage && isFinalStage(payload.stage);
  if (typeof payload.stage === 'string' && (!wasFinal || replacesPageEnd)) job.stage = payload.stage;
  if (isFinalStage(job.stage) && (!wasFinal || replacesPageEnd)) {
    job.settledByPage = false;
    if (typeof payload.path === 'string' && payload.path !== '') job.path = payload.path;
    if (payload.error && typeof payload.error === 'object') {
      job.error = failureOf(payload.error);
    }
    if (typeof payload.reason === 'string') job.reason = payload.reason;
    job.speed = null;
    job.eta = null;
    if (!wasFinal) finish(job);
  }
  changed();
}

// Keeps a batch's "batch-result" report by the batch's id.
export function applyBatchResult(payload) {
  if (!payload || typeof payload !== 'object' || typeof payload.id !== 'string') return;
  batchResults.set(payload.id, payload);
  changed();
}

export function batchResultOf(id) {
  return batchResults.get(id) ?? null;
}

// Ends a row from the page's own knowledge, unless the host already ended it.
function settle(id, outcome) {
  const job = jobs.get(id);
  if (!job || isFinalStage(job.stage)) return;
  Object.assign(job, { speed: null, eta: null, ...outcome, settledByPage: true });
  finish(job);
  changed();
}

// Resolves with the job once it has ended, or with null after `grace` milliseconds.
export function finalOf(id, grace = SETTLE_GRACE_MS) {
  const job = jobs.get(id);
  if (job && isFinalStage(job.stage)) return Promise.resolve(job);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), grace);
    const waiting = finalWaiters.get(id) ?? [];
    waiting.push((ended) => {
      clearTimeout(timer);
      resolve(ended);
    });
    finalWaiters.set(id, waiting);
  });
}

// Settles or rejects as `call` does. The row ends with the host's final event; when none comes
// within the grace time, it ends with the call's own outcome (done with `pathOf(value)`, failed with
// the error, cancelled for a cancelled call).
export async function followJob(id, call, pathOf = () => null) {
  let outcome;
  let value;
  let failure = null;
  try {
    value = await call;
    outcome = { stage: 'done', path: pathOf(value) };
  } catch (error) {
    failure = error;
    const code = typeof error?.code === 'string' ? error.code : 'failed';
    const message = typeof error?.message === 'string' ? error.message : String(error);
    const told = failureOf({ code, message, key: failure?.key, args: failure?.args });
    outcome = code === 'cancelled' ? { stage: 'cancelled' } : { stage: 'failed', error: told };
  }
  finalOf(id).then((ended) => {
    if (!ended) settle(id, outcome);
  });
  if (failure) throw failure;
  return value;
}

// Top-level rows (batch entries whose batch is unknown count as top-level), newest first.
export function topLevelJobs() {
  return [...jobs.values()].filter((job) => job.parent === null || !jobs.has(job.parent)).reverse();
}

// A batch's entries, in the order they became known.
export function childrenOf(id) {
  return [...jobs.values()].filter((job) => job.parent === id);
}

export function jobById(id) {
  return jobs.get(id) ?? null;
}

// Whether a top-level job has not ended yet.
export function hasRunningJobs() {
  return topLevelJobs().some((job) => !isFinalStage(job.stage));
}

// Removes a finished row and its entries.
export function dismissJob(id) {
  const job = jobs.get(id);
  if (!job || !isFinalStage(job.stage)) return;
  removeWithChildren(id);
  changed();
}

export function toggleDetails(id) {
  const job = jobs.get(id);
  if (!job) return;
  job.detailsOpen = !job.detailsOpen;
  changed();
}
