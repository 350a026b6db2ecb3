// The job list under the main panel: one row per job (title, stage, progress bar, speed, time left,
// cancel), a batch's entries nested under it, and what a finished job left ("Open" and "Show in folder" for its
// file, its explained failure with the tool's raw text only behind "Details", or "Cancelled").
import { state, t, render, showError } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke, listen } from '../bridge.js';
import {
  topLevelJobs, childrenOf, jobById, isFinalStage, hasRunningJobs, dismissJob, toggleDetails, onJobsChanged,
  applyJobEvent, applyBatchResult,
} from './store.js';
import { formatSpeed, formatEta } from './units.js';
import { failureText } from './failure_text.js';
import { cookieBrowsers, browserName } from './kept_jobs.js';
import { batchSummary } from './batch_summary.js';
import { showInFolder } from '../shell/show_in_folder.js';

const STAGE_KEYS = {
  queued: 'jobStageQueued', resolving: 'jobStageResolving', downloading: 'jobStageDownloading',
  converting: 'jobStageConverting', cutting: 'jobStageCutting', packing: 'jobStagePacking', done: 'jobStageDone',
  failed: 'jobStageFailed', cancelled: 'jobStageCancelled', resumed: 'jobStageResumed', paused: 'jobStagePaused',
};
// Failures that cookies of a signed-in browser may get past.
const COOKIE_REASONS = new Set(['sign_in_required', 'age_restricted', 'members_only']);
const MARKS = { done: '✓', failed: '!', cancelled: '–' };

let scrollTop = 0;

// Jobs made of entries: a batch, drops with their tracks, a cut list applied to many files, a playlist.
const HAS_ENTRIES = new Set(['batch', 'drops', 'mass-cut', 'playlist']);

// A batch (or drops, or a playlist) says how its entries fare ("3 of 6 running", "5 of 6 done, 1 failed"); other
// jobs their stage.
function stageText(job) {
  const summary = HAS_ENTRIES.has(job.kind) ? batchSummary(job.stage, childrenOf(job.id).map((child) => child.stage)) : null;
  if (summary) return t(summary.key, ...summary.values.map(String));
  return t(STAGE_KEYS[job.stage] ?? 'jobStageQueued');
}

// A batch done with failed entries is marked as a failure is.
function markOf(job) {
  if (HAS_ENTRIES.has(job.kind) && job.stage === 'done' && childrenOf(job.id).some((child) => child.stage === 'failed')) {
    return MARKS.failed;
  }
  return MARKS[job.stage] ?? '';
}

// A batch without an archive name is called "Batch" by the host; the page says it in its language.
export function titleOf(job) {
  if (job.kind === 'batch' && (job.title === '' || job.title === 'Batch')) return t('jobBatchTitle');
  if (job.kind === 'drops' && job.title === 'Drops') return t('dropsJobTitle');
  if (job.kind === 'mass-cut' && job.title === 'Cuts') return t('jobCutsTitle');
  return job.title || job.source || job.id;
}

function percentOf(job) {
  return Number.isFinite(job.percent) ? Math.min(100, Math.max(0, job.percent)) : null;
}

// What decides a row's markup beyond the values patched in place.
function shapeOf(job) {
  const kids = childrenOf(job.id).map(shapeOf).join(',');
  const running = !isFinalStage(job.stage);
  const paused = job.stage === 'paused' ? 'p' : '';
  return `${job.id}:${running ? `run${percentOf(job) === null ? 'i' : 'd'}${paused}` : job.stage}:${
    job.detailsOpen ? 1 : 0}:${job.path ? 1 : 0}[${kids}]`;
}

function progressMarkup(job) {
  const percent = percentOf(job);
  const value = percent === null ? '' : ` aria-valuenow="${Math.round(percent)}"`;
  const fill = percent === null ? '' : ` style="width: ${percent}%"`;
  return `
    <div class="job-progress">
      <div class="job-bar${percent === null ? ' job-bar-indeterminate' : ''}" role="progressbar" aria-valuemin="0"
        aria-valuemax="100"${value} aria-label="${escapeHtml(titleOf(job))}"><div class="job-fill"${fill}></div></div>
      <span class="job-speed">${escapeHtml(formatSpeed(job.speed, state.language))}</span>
      <span class="job-eta">${escapeHtml(formatEta(job.eta))}</span>
    </div>`;
}

function failureMarkup(job) {
  const raw = job.error?.message ?? '';
  const { text, hint } = failureText(job.error, job.reason);
  const details = job.detailsOpen ? `<pre class="job-details">${escapeHtml(raw)}</pre>` : '';
  return `
    <div class="job-failure">
      <span class="job-reason">${escapeHtml(text)}</span>
      <button type="button" class="job-link" data-job-action="details" aria-expanded="${job.detailsOpen}">${
  escapeHtml(t('jobDetails'))}</button>
    </div>
    ${hint ? `<div class="job-hint">${escapeHtml(hint)}</div>` : ''}
    ${details}`;
}

// "Retry" on a top-level job that ended without its result; with a sign-in failure, a retry with the cookies of
// each browser this machine has.
function retryMarkup(job, nested) {
  if (nested || (job.stage !== 'failed' && job.stage !== 'cancelled')) return '';
  const browsers = job.stage === 'failed' && COOKIE_REASONS.has(job.reason) ? cookieBrowsers.found : [];
  const withCookies = browsers.map((browser) => `<button type="button" class="job-link" data-job-action="retry"
    data-browser="${escapeHtml(browser)}">${escapeHtml(t('jobRetryWithCookies', browserName(browser)))}</button>`);
  return `<div class="job-retry"><button type="button" class="job-link" data-job-action="retry">${
    escapeHtml(t('jobRetry'))}</button>${withCookies.join('')}</div>`;
}

function bodyMarkup(job, nested) {
  if (!isFinalStage(job.stage)) return progressMarkup(job);
  if (job.stage === 'failed') return failureMarkup(job) + retryMarkup(job, nested);
  if (job.stage === 'cancelled') return retryMarkup(job, nested);
  if (job.stage === 'done' && job.path && !nested) {
    return `<div class="job-made">
      <button type="button" class="job-link" data-job-action="open">${escapeHtml(t('jobOpen'))}</button>
      <button type="button" class="job-link" data-job-action="show">${escapeHtml(t('jobShowInFolder'))}</button>
    </div>`;
  }
  return '';
}

function pauseMarkup(job) {
  if (isFinalStage(job.stage)) return '';
  const paused = job.stage === 'paused';
  const key = paused ? 'jobResume' : 'jobPause';
  return `<button type="button" class="job-x" data-job-action="${paused ? 'resume' : 'pause'}"
    title="${escapeHtml(t(key))}" aria-label="${escapeHtml(t(key))}">${paused ? '▶' : '⏸'}</button>`;
}

function buttonMarkup(job, nested) {
  if (nested) return '';
  const key = isFinalStage(job.stage) ? 'jobDismiss' : 'jobCancel';
  const action = isFinalStage(job.stage) ? 'dismiss' : 'cancel';
  return `${pauseMarkup(job)}<button type="button" class="job-x" data-job-action="${action}" title="${escapeHtml(t(key))}"
    aria-label="${escapeHtml(t(key))}">×</button>`;
}

// A row's name for a screen reader: its title and its stage, and why it failed.
function rowName(job) {
  const parts = [titleOf(job), stageText(job)];
  if (job.stage === 'failed') parts.push(failureText(job.error, job.reason).text);
  return parts.join(': ');
}

function rowMarkup(job, nested = false) {
  const title = titleOf(job);
  const children = childrenOf(job.id);
  const kids = children.length > 0
    ? `<div class="job-children">${children.map((child) => rowMarkup(child, true)).join('')}</div>`
    : '';
  return `
    <div class="job-row job-${escapeHtml(job.stage)}${nested ? ' job-entry' : ''}" data-job-id="${escapeHtml(job.id)}"
      role="group" aria-label="${escapeHtml(rowName(job))}">
      <div class="job-head">
        <span class="job-mark" aria-hidden="true">${markOf(job)}</span>
        <span class="job-title" title="${escapeHtml(title)}">${escapeHtml(title)}</span>
        <span class="job-stage">${escapeHtml(stageText(job))}</span>
        ${buttonMarkup(job, nested)}
      </div>
      ${bodyMarkup(job, nested)}
    </div>
    ${kids}`;
}

function listShape() {
  return topLevelJobs().map(shapeOf).join('|');
}

function rowsMarkup() {
  return topLevelJobs().map((job) => rowMarkup(job)).join('');
}

// The list's markup for the main panel; empty and hidden while there are no jobs.
export function jobListMarkup() {
  const jobs = topLevelJobs();
  return `<section id="jobList" class="job-list" aria-label="${escapeHtml(t('jobListLabel'))}"
    data-shape="${escapeHtml(listShape())}" data-language="${state.language}"${jobs.length === 0 ? ' hidden' : ''}>${
  rowsMarkup()}</section>`;
}

// Writes the values that change while a job runs into its row.
function patchRow(element, job) {
  const title = titleOf(job);
  const titleElement = element.querySelector(':scope > .job-head > .job-title');
  if (titleElement && titleElement.textContent !== title) {
    titleElement.textContent = title;
    titleElement.title = title;
  }
  const stage = element.querySelector(':scope > .job-head > .job-stage');
  if (stage) stage.textContent = stageText(job);
  const name = rowName(job);
  if (element.getAttribute('aria-label') !== name) element.setAttribute('aria-label', name);
  const bar = element.querySelector(':scope > .job-progress > .job-bar');
  const percent = percentOf(job);
  if (bar && percent !== null) {
    bar.setAttribute('aria-valuenow', String(Math.round(percent)));
    bar.firstElementChild.style.width = `${percent}%`;
  }
  const speed = element.querySelector(':scope > .job-progress > .job-speed');
  if (speed) speed.textContent = formatSpeed(job.speed, state.language);
  const eta = element.querySelector(':scope > .job-progress > .job-eta');
  if (eta) eta.textContent = formatEta(job.eta);
}

// Brings the list on screen up to date: the changing values in place while the rows stay the same
// (so a click on a row's button is not lost to a rebuild), the whole list when rows come, go or
// change their kind of content.
export function refreshJobList() {
  const list = document.getElementById('jobList');
  if (!list) return;
  const shape = listShape();
  if (list.dataset.shape !== shape || list.dataset.language !== state.language) {
    list.innerHTML = rowsMarkup();
    list.dataset.shape = shape;
    list.dataset.language = state.language;
    list.hidden = topLevelJobs().length === 0;
    return;
  }
  for (const element of list.querySelectorAll('[data-job-id]')) {
    const job = jobById(element.dataset.jobId);
    if (job) patchRow(element, job);
  }
}

// Opens a file a job made with the desktop's default application; a refusal (the file is gone, or is no longer
// the one the job made) goes on the error line.
export function openProduced(path) {
  invoke('open_file', { path }).catch((error) => {
    showError(error);
    render();
  });
}

function act(action, id, button) {
  const job = jobById(id);
  if (!job) return;
  if (action === 'pause' || action === 'resume') {
    invoke(`${action}_job`, { id }).catch((error) => console.error(`Failed to ${action} the job:`, error));
  } else if (action === 'retry') {
    const args = button.dataset.browser ? { id, cookiesFromBrowser: button.dataset.browser } : { id };
    invoke('retry_job', args).catch((error) => console.error('Failed to retry the job:', error));
  } else if (action === 'cancel') {
    invoke('cancel_job', { id }).catch((error) => console.error('Failed to cancel the job:', error));
  } else if (action === 'dismiss') {
    dismissJob(id);
  } else if (action === 'details') {
    toggleDetails(id);
  } else if (action === 'show' && job.path) {
    showInFolder(job.path);
  } else if (action === 'open' && job.path) {
    openProduced(job.path);
  }
}

export function bindJobList(root) {
  const list = root.querySelector('#jobList');
  if (!list) return;
  list.scrollTop = scrollTop;
  list.addEventListener('scroll', () => {
    scrollTop = list.scrollTop;
  });
  list.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('[data-job-action]') : null;
    const row = button?.closest('[data-job-id]');
    if (button && row) act(button.dataset.jobAction, row.dataset.jobId, button);
  });
}

let running = false;

// Follows the host's job events; the cancel button comes and goes with the running jobs (a full
// render), the rest of a change is drawn into the list alone.
export function startJobList() {
  onJobsChanged(() => {
    const now = hasRunningJobs();
    if (now !== running) {
      running = now;
      // The editor and the loader show neither the list nor the cancel button; leaving them draws both.
      if (!state.editorOpen && !state.loaderVisible) render();
    } else {
      refreshJobList();
    }
  });
  listen('job-progress', ({ payload }) => applyJobEvent(payload));
  listen('batch-result', ({ payload }) => applyBatchResult(payload));
}
