// The Recent screen: the host's history of finished jobs, newest first, each with its outcome and time,
// "Open" and "Show in folder" while its file is still there, and "Remove"; "Clear" empties the list. It reloads when
// it opens and whenever a top-level job ends.
import { state, t, render } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke, listen } from '../bridge.js';
import { confirmDialog } from '../shell/confirm_dialog.js';
import { openProduced } from '../jobs/list.js';
import { showInFolder } from '../shell/show_in_folder.js';

const OUTCOME_KEYS = { done: 'recentDone', failed: 'recentFailed', cancelled: 'recentCancelled' };
// The page's language codes as the browser's date formatting knows them.
const LOCALES = { ua: 'uk', zh: 'zh-CN' };
const FINAL_STAGES = new Set(['done', 'failed', 'cancelled']);

// The moment in the page's language, in the computer's time zone.
function shownTime(at) {
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return String(at);
  const locale = LOCALES[state.language] || state.language;
  return new Intl.DateTimeFormat(locale, { dateStyle: 'short', timeStyle: 'short' }).format(date);
}

function entryMarkup(entry) {
  const outcome = OUTCOME_KEYS[entry.outcome] ? entry.outcome : 'done';
  // A file that was made and is gone since is dimmed; a job without a file only has nothing to show.
  const gone = Boolean(entry.path) && !entry.exists;
  const title = entry.title || entry.source || entry.id;
  return `
    <li class="recent-item outcome-${outcome}${gone ? ' recent-gone' : ''}" data-id="${escapeHtml(entry.id)}">
      <div class="recent-text">
        <div class="recent-name" title="${escapeHtml(entry.path || title)}">${escapeHtml(title)}</div>
        <div class="recent-meta">
          <span class="recent-outcome">${escapeHtml(t(OUTCOME_KEYS[outcome]))}</span>
          <time class="recent-time" datetime="${escapeHtml(entry.at)}">${escapeHtml(shownTime(entry.at))}</time>
        </div>
      </div>
      <div class="recent-actions">
        ${entry.outcome === 'done' && entry.path ? `<button type="button" class="recent-btn recent-file-open" ${
  entry.exists ? '' : 'disabled'}>${escapeHtml(t('jobOpen'))}</button>` : ''}
        <button type="button" class="recent-btn recent-show" ${entry.exists ? '' : 'disabled'}>${escapeHtml(t('recentShowInFolder'))}</button>
        <button type="button" class="recent-btn recent-remove">${escapeHtml(t('recentRemove'))}</button>
      </div>
    </li>`;
}

export function recentScreen() {
  const entries = state.history;
  const list = entries.length
    ? `<ul class="recent-list">${entries.map(entryMarkup).join('')}</ul>`
    : `<div class="recent-empty">${escapeHtml(t('recentEmpty'))}</div>`;
  return `
    <div class="recent-box">
      <div class="recent-head">
        <div class="options-title recent-title">${escapeHtml(t('recentTitle'))}</div>
        <button type="button" id="recentClearBtn" class="recent-btn" ${entries.length ? '' : 'disabled'}>${escapeHtml(t('recentClear'))}</button>
      </div>
      ${list}
    </div>`;
}

// Asks the host for the list and draws it while the Recent screen is shown.
export async function loadHistory() {
  try {
    const entries = await invoke('get_history', {});
    state.history = Array.isArray(entries) ? entries : [];
  } catch (error) {
    console.error('Failed to read the history:', error);
    return;
  }
  if (state.activeTab === 'recent') render();
}

async function change(command, args) {
  try {
    await invoke(command, args);
  } catch (error) {
    console.error(`Failed to ${command}:`, error);
  }
  await loadHistory();
}

export function bindRecentScreen(root) {
  for (const item of root.querySelectorAll('.recent-item')) {
    const entry = state.history.find((e) => e.id === item.dataset.id);
    if (!entry) continue;
    item.querySelector('.recent-show')?.addEventListener('click', () => {
      showInFolder(entry.path);
    });
    item.querySelector('.recent-file-open')?.addEventListener('click', () => openProduced(entry.path));
    item.querySelector('.recent-remove')?.addEventListener('click', () => change('remove_history_entry', { id: entry.id }));
  }
  // Clearing the whole list asks first; the files stay where they are.
  root.querySelector('#recentClearBtn')?.addEventListener('click', async () => {
    if (await confirmDialog(t('recentTitle'), t('recentClearQuestion'), t('recentClear'))) change('clear_history', {});
  });
}

// A top-level job's final event: the host has already added it to the history.
export function listenFinishedJobs() {
  return listen('job-progress', ({ payload }) => {
    if (payload && (payload.parent === null || payload.parent === undefined) && FINAL_STAGES.has(payload.stage) && state.activeTab === 'recent') {
      loadHistory();
    }
  });
}
