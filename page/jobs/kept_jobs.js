// The jobs a page that (re)loads finds running, paused or taken over from an earlier run of the host: their rows
// rebuilt from the host's list, and the notice "Resumed {n} unfinished jobs" with "Cancel all".
import { state, t, render } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke, listen } from '../bridge.js';
import { applyJobEvent, isFinalStage } from './store.js';

// The browsers whose profile folders this machine has, for "Retry with cookies from …".
export const cookieBrowsers = { found: [] };

const BROWSER_NAMES = {
  firefox: 'Firefox', chrome: 'Chrome', chromium: 'Chromium', brave: 'Brave', edge: 'Edge', opera: 'Opera',
  vivaldi: 'Vivaldi', safari: 'Safari', whale: 'Whale',
};

export function browserName(browser) {
  return BROWSER_NAMES[browser] ?? browser;
}

// Asks the host once for its live jobs and the browsers found; later changes arrive as events.
export async function loadKeptJobs() {
  try {
    const jobs = await invoke('get_jobs', {});
    let resumed = 0;
    for (const record of Array.isArray(jobs) ? jobs : []) {
      applyJobEvent(record);
      if (record?.resumed === true && (record.parent === null || record.parent === undefined) && !isFinalStage(record.stage)) resumed += 1;
    }
    if (resumed > 0) showResumed(resumed);
  } catch (error) {
    console.error('Failed to read the running jobs:', error);
  }
  try {
    const found = await invoke('get_cookie_browsers_found', {});
    cookieBrowsers.found = Array.isArray(found) ? found.filter((name) => typeof name === 'string') : [];
  } catch (error) {
    console.error('Failed to look for browsers:', error);
  }
}

function showResumed(count) {
  state.resumedJobs = count;
  render();
}

export function listenResumedJobs() {
  listen('jobs-resumed', ({ payload }) => {
    if (Number.isInteger(payload?.count) && payload.count > 0) showResumed(payload.count);
  });
}

// Nothing unless jobs were taken over since the page loaded.
export function resumedNotice() {
  if (!state.resumedJobs) return '';
  return `
    <div class="engine-notice" id="resumedNotice" role="status">
      <span class="engine-notice-icon" aria-hidden="true">↻</span>
      <div class="engine-notice-text">${escapeHtml(t('noticeResumedJobs', String(state.resumedJobs)))}</div>
      <button type="button" class="job-link" data-resumed-action="cancel">${escapeHtml(t('noticeCancelAll'))}</button>
      <button type="button" class="job-x" data-resumed-action="dismiss" title="${escapeHtml(t('jobDismiss'))}"
        aria-label="${escapeHtml(t('jobDismiss'))}">×</button>
    </div>`;
}

export function bindResumedNotice(root) {
  const notice = root.querySelector('#resumedNotice');
  if (!notice) return;
  notice.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('[data-resumed-action]') : null;
    if (!button) return;
    if (button.dataset.resumedAction === 'cancel') {
      invoke('cancel_all_downloads', {}).catch((error) => console.error('Failed to cancel the jobs:', error));
    }
    state.resumedJobs = 0;
    render();
  });
}
