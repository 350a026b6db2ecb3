// The Cutter tab: its two modes (the editor's way in, Drops), and in the editor's the media kind, drop zone,
// link and range fields, and its two actions (open in the editor, or cut a range straight from a link).
import { state } from './editor_state.js';
import { t, render, beginJob, endJob, showError, shownError, PageError } from '../core.js';
import { invoke } from '../bridge.js';
import { escapeHtml } from '../util.js';
import { isValidLink, isMediaPath, formatArgument, defaultFormat } from '../media.js';
import { showToast } from '../shell/toast.js';
import { announceSaved } from '../jobs/saved_notice.js';
import { openEditor } from './editor.js';
import { addJob, newJobId, followJob } from '../jobs/store.js';
import { dropsScreen, bindDropsScreen, dropsHasInput, runDrops } from './drops.js';

// Whether the tab's buttons have something to work on.
export function cutterHasInput() {
  if (state.cutterMode === 'drops') return dropsHasInput();
  return state.cutterUrl.trim() !== '' || state.cutterLocalPath.trim() !== '';
}

const MODES = [['editor', 'cutterModeEditor'], ['drops', 'cutterModeDrops']];

// The switch between the two modes: a radio group (one tab stop; the arrows move between its choices).
function modeSwitch() {
  const radios = MODES.map(([mode, key]) => {
    const chosen = state.cutterMode === mode;
    return `<button type="button" id="${key}" class="kind-btn cutter-mode${chosen ? ' active' : ''}" role="radio"
      aria-checked="${chosen}" tabindex="${chosen ? 0 : -1}" data-cutter-mode="${mode}">${escapeHtml(t(key))}</button>`;
  }).join('');
  return `<div class="kind-row cutter-modes" role="radiogroup" aria-label="${escapeHtml(t('cutterModeLabel'))}">${radios}</div>`;
}

function chooseMode(mode) {
  if (state.cutterMode === mode || state.busy) return;
  state.cutterMode = mode;
  render();
  document.querySelector(`[data-cutter-mode="${mode}"]`)?.focus();
}

function bindModeSwitch(root) {
  for (const button of root.querySelectorAll('[data-cutter-mode]')) {
    button.addEventListener('click', () => chooseMode(button.dataset.cutterMode));
    button.addEventListener('keydown', (event) => {
      const step = { ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1 }[event.key];
      if (!step) return;
      event.preventDefault();
      const at = MODES.findIndex(([mode]) => mode === button.dataset.cutterMode);
      chooseMode(MODES[(at + step + MODES.length) % MODES.length][0]);
    });
  }
}

function refreshButtons() {
  const disabled = state.busy || !cutterHasInput();
  for (const id of ['mainBtn', 'cutterDirectCutBtn']) {
    const button = document.getElementById(id);
    if (button) button.disabled = disabled;
  }
}

function kindButtons() {
  const disabled = state.busy ? 'disabled' : '';
  return `
    <div class="kind-row cutter-kinds">
      <button type="button" id="cutterFetchAudio" class="kind-btn${state.mediaKind === 'audio' ? ' active' : ''}"
        data-cutter-kind="audio" ${disabled}>${escapeHtml(t('cutterFetchAudio'))}</button>
      <button type="button" id="cutterFetchVideo" class="kind-btn${state.mediaKind === 'video' ? ' active' : ''}"
        data-cutter-kind="video" ${disabled}>${escapeHtml(t('cutterFetchVideo'))}</button>
    </div>`;
}

function rangeFields() {
  if (!state.useRange) return '';
  return `
    <div class="range-row">
      <label class="range-field"><span>${escapeHtml(t('cutterStartLabel'))}</span>
        <input type="text" id="rangeStartInput" class="main-input range-input" placeholder="${escapeHtml(t('rangeExample', '01:20:00'))}"
          value="${escapeHtml(state.rangeStartText)}" spellcheck="false" autocomplete="off"></label>
      <label class="range-field"><span>${escapeHtml(t('cutterEndLabel'))}</span>
        <input type="text" id="rangeEndInput" class="main-input range-input" placeholder="${escapeHtml(t('rangeExample', '01:22:00'))}"
          value="${escapeHtml(state.rangeEndText)}" spellcheck="false" autocomplete="off"></label>
    </div>`;
}

function actionButtons(view) {
  const disabled = state.busy || !cutterHasInput() ? 'disabled' : '';
  const loading = state.busy && state.busyKind === 'load';
  const cutting = state.busy && state.busyKind === 'direct';
  const direct = state.useRange
    ? `<button type="button" id="cutterDirectCutBtn" class="main-btn direct-btn" data-ripple ${disabled}>${
      escapeHtml(cutting ? t('buttonCutting') : t('cutterDirectCutBtn'))}</button>`
    : '';
  return `
    <div class="action-area">
      <div class="cutter-actions">
        <button type="button" id="mainBtn" class="main-btn" data-ripple ${disabled}>${
  escapeHtml(loading ? t('buttonLoading') : t('convertBtnCutter'))}</button>
        ${direct}
      </div>
      ${view.cancelButton()}
    </div>`;
}

// Why the last medium could not be opened, with Retry: in the tab, where the editor would have opened.
function loadFailureNotice() {
  const failure = state.loadFailure;
  if (!failure) return '';
  return `
    <div class="load-failure" id="cutterLoadFailure" role="alert">
      <span class="load-failure-text">${escapeHtml(t('alertWaveformFailed', shownError(failure.error)))}</span>
      <button type="button" id="cutterLoadRetry" class="load-retry" ${state.busy ? 'disabled' : ''}>${
  escapeHtml(t('cutterLoadRetry'))}</button>
    </div>`;
}

export function renderCutterTab(view) {
  if (state.cutterMode === 'drops') return `${modeSwitch()}${dropsScreen(view)}`;
  return `
    ${modeSwitch()}
    ${kindButtons()}
    <div class="drop-zone" id="cutterDropZone" role="button" tabindex="0">
      <div class="drop-icon">▶</div>
      <div class="drop-title">${escapeHtml(t('cutterDragDropZone'))}</div>
      <div class="drop-sub">${escapeHtml(t('cutterClickToBrowse'))}</div>
    </div>
    <div class="input-area">
      <input type="text" id="cutterUrlInput" class="main-input" placeholder="${escapeHtml(t('cutterUrlInputPlaceholder'))}"
        value="${escapeHtml(state.cutterUrl)}" spellcheck="false" autocomplete="off" ${state.busy ? 'disabled' : ''}>
    </div>
    <label class="check-row"><input type="checkbox" id="useRangeCheck" ${state.useRange ? 'checked' : ''}>
      <span>${escapeHtml(t('cutterDownloadSpecificRange'))}</span></label>
    ${rangeFields()}
    <label class="check-row"><input type="checkbox" id="keepFullCheck" ${state.keepFullMedia ? 'checked' : ''}>
      <span>${escapeHtml(t('cutterFullExport'))}</span></label>
    ${view.destinationBox({ archiveRow: false })}
    ${loadFailureNotice()}
    <div class="cutter-note">✂️ ${escapeHtml(t('cutterManualEditorDesc'))}</div>
    ${actionButtons(view)}`;
}

async function browseLocalFile() {
  try {
    const path = await invoke('select_local_file', {});
    if (typeof path === 'string' && path !== '') {
      state.cutterLocalPath = path;
      await openEditor(path);
    }
  } catch (error) {
    console.error('File selection failed:', error);
  }
}

// Enter in the link or range fields runs the main button.
function enterRuns(input, view) {
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && cutterHasInput() && !state.busy) view.runMainAction();
  });
}

export function bindCutterTab(root, view) {
  bindModeSwitch(root);
  if (state.cutterMode === 'drops') {
    bindDropsScreen(root, view);
    return;
  }
  for (const button of root.querySelectorAll('[data-cutter-kind]')) {
    button.addEventListener('click', () => {
      state.mediaKind = button.dataset.cutterKind;
      state.outputFormat = defaultFormat(state.mediaKind === 'video' ? 'video' : 'audio');
      render();
    });
  }
  root.querySelector('#cutterDropZone')?.addEventListener('click', browseLocalFile);
  root.querySelector('#cutterLoadRetry')?.addEventListener('click', () => {
    if (state.loadFailure && !state.busy) openEditor(state.loadFailure.path);
  });
  const url = root.querySelector('#cutterUrlInput');
  if (url) {
    url.addEventListener('input', () => {
      state.cutterUrl = url.value.trim();
      refreshButtons();
    });
    enterRuns(url, view);
  }
  root.querySelector('#useRangeCheck')?.addEventListener('change', (event) => {
    state.useRange = event.target.checked;
    render();
  });
  for (const [id, field] of [['rangeStartInput', 'rangeStartText'], ['rangeEndInput', 'rangeEndText']]) {
    const input = root.querySelector(`#${id}`);
    if (!input) continue;
    input.addEventListener('input', () => {
      state[field] = input.value.trim();
    });
    enterRuns(input, view);
  }
  root.querySelector('#keepFullCheck')?.addEventListener('change', (event) => {
    state.keepFullMedia = event.target.checked;
  });
  view.bindDestinationBox(root);
  root.querySelector('#mainBtn')?.addEventListener('click', () => view.runMainAction());
  root.querySelector('#cutterDirectCutBtn')?.addEventListener('click', () => runDirectCut());
  view.bindCancelButton(root);
}

function rangeValue(text) {
  return text === '' ? null : text;
}

// Downloads the tab's link as a job of the job list (its row added at once); resolves with the path.
async function downloadLink({ isTemp, ranged }) {
  const jobId = newJobId();
  addJob({ id: jobId, kind: ranged ? 'range' : 'download', title: state.cutterUrl, source: state.cutterUrl });
  const call = invoke('download_media_stream', {
    url: state.cutterUrl,
    format: formatArgument(state.mediaKind, state.outputFormat),
    isTemp,
    rangeStart: ranged ? rangeValue(state.rangeStartText) : null,
    rangeEnd: ranged ? rangeValue(state.rangeEndText) : null,
    jobId,
  });
  return String(await followJob(jobId, call, (value) => String(value)));
}

// The Cutter tab's main button: fetch the link (or take the local file) and open the editor on it.
export async function runCutterMainAction() {
  if (state.cutterMode === 'drops') return runDrops();
  if (state.busy || !cutterHasInput()) return;
  beginJob('load');
  try {
    if (state.cutterSource === 'link') {
      if (!isValidLink(state.cutterUrl, state.activeTab)) throw new PageError('errorInvalidUrl');
      const path = await downloadLink({ isTemp: !state.keepFullMedia, ranged: state.useRange });
      if (!state.keepFullMedia) state.tempMediaPath = path;
      await openEditor(path);
    } else {
      if (!isMediaPath(state.cutterLocalPath)) throw new PageError('errorInvalidLocalPath');
      await openEditor(state.cutterLocalPath);
    }
  } catch (error) {
    showError(error);
  }
  endJob();
  render();
}

// "Direct Cut & Save": the range of the link, cut by the host straight into the download folder.
export async function runDirectCut() {
  if (!cutterHasInput() || state.busy) return;
  beginJob('direct');
  try {
    if (!isValidLink(state.cutterUrl, state.activeTab)) throw new PageError('errorInvalidUrl');
    const saved = await downloadLink({ isTemp: false, ranged: true });
    if (typeof saved === 'string' && saved !== '') announceSaved(saved);
    else showToast(t('toastDirectCutSaved'));
  } catch (error) {
    showError(error);
  }
  endJob();
  render();
}
