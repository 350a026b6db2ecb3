// The Cutter tab's Drops mode: links or files (typed, pasted, chosen or dropped) sent to the drop commands as
// jobs of the job list, and each finished run listed with its package or folder, its clips to play and why
// any track failed.
import { state } from './editor_state.js';
import { t, render, showError, clearError, shownError, PageError } from '../core.js';
import { invoke, listen, localMediaUrl } from '../bridge.js';
import { escapeHtml, labelMarkup } from '../util.js';
import { addJob, newJobId, followJob, failureOf } from '../jobs/store.js';
import { failureText } from '../jobs/failure_text.js';
import {
  dropsPlan, withPaths, applyDropResult, dropResultOf, dropRuns, addDropRun, removeDropRun, startedHere,
} from './drops_store.js';

let player = null;  // the one <audio> element the clips play in, outside the page's drawn markup

export function dropsHasInput() {
  return state.dropsText.trim() !== '';
}

// Paths from a picker or a drop join the list.
export function addDropsPaths(paths) {
  state.dropsText = withPaths(state.dropsText, paths);
  render();
}

// ---- markup ----

function fileName(path) {
  return String(path).split('/').filter((part) => part !== '').pop() ?? String(path);
}

function clipMarkup(file) {
  if (typeof file.path !== 'string' || file.path === '') {
    return `<li class="drops-clip"><span class="drops-clip-name">${escapeHtml(file.name)}</span></li>`;
  }
  const playing = state.dropsPlaying === file.path;
  const label = t(playing ? 'dropsPause' : 'dropsPlay', file.name);
  return `
    <li class="drops-clip">
      <button type="button" class="drops-play" data-drops-play="${escapeHtml(file.path)}" aria-pressed="${playing}"
        aria-label="${escapeHtml(label)}" title="${escapeHtml(label)}"><span aria-hidden="true">${playing ? '⏸' : '▶'}</span></button>
      <span class="drops-clip-name">${escapeHtml(file.name)}</span>
    </li>`;
}

function trackMarkup(track) {
  const files = Array.isArray(track.files) ? track.files : [];
  const none = files.length <= 1 ? `<div class="drops-none">${escapeHtml(t('dropsNoClips'))}</div>` : '';
  return `
    <div class="drops-track">
      <div class="drops-track-name" title="${escapeHtml(track.input)}">${escapeHtml(track.name)}</div>
      <ul class="drops-clips">${files.map(clipMarkup).join('')}</ul>
      ${none}
    </div>`;
}

// A failed input of a report, explained as the job list explains a failure.
function failedMarkup(entry) {
  const failure = failureOf({ code: entry.code, message: entry.error, line: entry.line, key: entry.key, args: entry.args });
  const { text } = failureText(failure, typeof entry.reason === 'string' ? entry.reason : null);
  return `
    <li class="result-failure">
      <span class="result-failure-input" title="${escapeHtml(entry.input)}">${escapeHtml(fileName(entry.input))}</span>
      <span class="result-failure-text">${escapeHtml(text)}</span>
    </li>`;
}

function runMarkup(run) {
  const report = run.report;
  const packagePath = typeof report?.package === 'string' ? report.package : '';
  const head = packagePath
    ? `<span class="drops-package">${escapeHtml(t(report.archive ? 'dropsPackage' : 'dropsFolder', fileName(packagePath)))}</span>
       <button type="button" class="job-link" data-drops-action="show">${escapeHtml(t('jobShowInFolder'))}</button>`
    : '';
  const failed = Array.isArray(report?.failed) ? report.failed : [];
  // A run that failed as a whole says why, unless its report tells it per track.
  const whole = run.failure && failed.length === 0
    ? `<div class="drops-error">${escapeHtml(t('dropsFailedRun', shownError(run.failure)))}</div>`
    : '';
  const failures = failed.length > 0
    ? `<div class="result-path-label">${escapeHtml(t('resultFailedLabel'))}</div>
       <ul class="result-failures drops-failed">${failed.map(failedMarkup).join('')}</ul>`
    : '';
  const tracks = Array.isArray(report?.tracks) ? report.tracks : [];
  return `
    <div class="drops-run" data-drops-run="${escapeHtml(run.id)}" role="group"
      aria-label="${escapeHtml(packagePath ? fileName(packagePath) : t('dropsJobTitle'))}">
      <div class="drops-run-head">
        ${head}
        <button type="button" class="job-x" data-drops-action="dismiss" title="${escapeHtml(t('jobDismiss'))}"
          aria-label="${escapeHtml(t('jobDismiss'))}">×</button>
      </div>
      ${whole}
      ${tracks.map(trackMarkup).join('')}
      ${failures}
    </div>`;
}

export function dropsScreen(view) {
  const runs = dropRuns.length > 0
    ? `<section class="drops-runs" id="dropsRuns" aria-label="${escapeHtml(t('dropsResultsLabel'))}">${
      dropRuns.map(runMarkup).join('')}</section>`
    : '';
  return `
    <div class="cutter-note drops-intro">${escapeHtml(t('dropsIntro'))}</div>
    <label class="drops-label" for="dropsInput">${escapeHtml(t('dropsInputLabel'))}</label>
    <textarea id="dropsInput" class="batch-input drops-input" placeholder="${escapeHtml(t('dropsInputPlaceholder'))}"
      spellcheck="false" autocomplete="off">${escapeHtml(state.dropsText)}</textarea>
    <div class="drops-pickers">
      <button type="button" id="dropsPickFile" class="kind-btn">${escapeHtml(t('dropsChooseFile'))}</button>
      <button type="button" id="dropsPickFiles" class="kind-btn">${escapeHtml(t('dropsChooseFiles'))}</button>
    </div>
    ${view.destinationBox({ archiveRow: false })}
    <div class="cutter-note">${escapeHtml(t('dropsWhere'))}</div>
    <div class="action-area">
      <div class="cutter-actions">
        <button type="button" id="mainBtn" class="main-btn" data-ripple ${dropsHasInput() ? '' : 'disabled'}>${
  labelMarkup(t('dropsRunBtn'))}</button>
      </div>
      ${view.cancelButton()}
    </div>
    ${runs}`;
}

// ---- playing ----

function refreshPlayButtons() {
  for (const button of document.querySelectorAll('[data-drops-play]')) {
    const playing = state.dropsPlaying === button.dataset.dropsPlay;
    const name = button.nextElementSibling?.textContent ?? '';
    const label = t(playing ? 'dropsPause' : 'dropsPlay', name);
    button.setAttribute('aria-pressed', String(playing));
    button.setAttribute('aria-label', label);
    button.title = label;
    button.firstElementChild.textContent = playing ? '⏸' : '▶';
  }
}

function clipPlayer() {
  if (player) return player;
  player = document.createElement('audio');
  player.id = 'dropsPlayer';
  player.preload = 'auto';
  player.hidden = true;
  const stopped = () => {
    state.dropsPlaying = '';
    refreshPlayButtons();
  };
  player.addEventListener('ended', stopped);
  player.addEventListener('error', stopped);
  document.body.appendChild(player);
  return player;
}

function togglePlay(path) {
  const audio = clipPlayer();
  if (state.dropsPlaying === path) {
    audio.pause();
    state.dropsPlaying = '';
    refreshPlayButtons();
    return;
  }
  audio.pause();
  audio.src = localMediaUrl(path);
  state.dropsPlaying = path;
  refreshPlayButtons();
  audio.play().catch((error) => {
    if (error?.name === 'AbortError') return;
    console.error('Failed to play the clip:', error);
    if (state.dropsPlaying === path) {
      state.dropsPlaying = '';
      refreshPlayButtons();
    }
  });
}

// Stops a clip that plays from one of `paths` (a run leaving the list).
function stopIfPlaying(paths) {
  if (player && paths.includes(state.dropsPlaying)) {
    player.pause();
    player.removeAttribute('src');
    state.dropsPlaying = '';
  }
}

// A run leaves the list: a clip of it that plays stops. (An archive's clips, kept for listening in a work folder
// of the host, go when the host ends.)
function forgetRun(run) {
  if (!run) return;
  stopIfPlaying((run.report?.tracks ?? []).flatMap((track) => track.files ?? []).map((file) => file.path));
}

// ---- running ----

export async function runDrops() {
  const plan = dropsPlan(state.dropsText);
  if (plan.error) {
    showError(new PageError(plan.error));
    render();
    return;
  }
  clearError();
  const jobId = newJobId();
  startedHere(jobId);
  addJob({ id: jobId, kind: 'drops', title: plan.title, source: plan.source });
  state.dropsText = '';
  render();
  let failure = null;
  try {
    await followJob(jobId, invoke(plan.command, { ...plan.args, jobId }));
  } catch (error) {
    failure = error;
  }
  if (failure?.code === 'cancelled') return;
  const report = await dropResultOf(jobId);
  for (const run of addDropRun({ id: jobId, report, failure })) forgetRun(run);
  render();
}

async function pick(command) {
  try {
    const chosen = await invoke(command, {});
    const paths = Array.isArray(chosen) ? chosen : [chosen];
    const usable = paths.filter((path) => typeof path === 'string' && path !== '');
    if (usable.length > 0) addDropsPaths(usable);
    else document.getElementById('dropsInput')?.focus();
  } catch (error) {
    console.error('File selection failed:', error);
  }
}

export function bindDropsScreen(root, view) {
  const input = root.querySelector('#dropsInput');
  if (input) {
    input.addEventListener('input', () => {
      state.dropsText = input.value;
      const button = document.getElementById('mainBtn');
      if (button) button.disabled = !dropsHasInput();
    });
    // Enter ends a line; Ctrl+Enter starts, as in the Batch list.
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && event.ctrlKey && dropsHasInput()) {
        event.preventDefault();
        runDrops();
      }
    });
  }
  root.querySelector('#dropsPickFile')?.addEventListener('click', () => pick('select_local_file'));
  root.querySelector('#dropsPickFiles')?.addEventListener('click', () => pick('select_multiple_local_files'));
  view.bindDestinationBox(root);
  root.querySelector('#mainBtn')?.addEventListener('click', () => runDrops());
  view.bindCancelButton(root);
  root.querySelector('#dropsRuns')?.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const play = target?.closest('[data-drops-play]');
    if (play) {
      togglePlay(play.dataset.dropsPlay);
      return;
    }
    const action = target?.closest('[data-drops-action]');
    const id = action?.closest('[data-drops-run]')?.dataset.dropsRun;
    if (!action || !id) return;
    if (action.dataset.dropsAction === 'dismiss') {
      forgetRun(removeDropRun(id));
      render();
    } else if (action.dataset.dropsAction === 'show') {
      const run = dropRuns.find((entry) => entry.id === id);
      const path = run?.report?.package;
      if (path) invoke('show_file_in_folder', { path }).catch((error) => console.error('Failed to open folder:', error));
    }
  });
}

// Follows the host's drop reports (once, at start-up); a run the page did not start shows when it ends.
export function startDropReports() {
  listen('drop-result', ({ payload }) => {
    if (applyDropResult(payload) && state.activeTab === 'cutter' && state.cutterMode === 'drops' && !state.editorOpen) {
      render();
    }
  });
}
