// The Convert ("single") and Batch screens: input, destination box, kind and format rows, action area.
import { state, t, render } from '../core.js';
import { escapeHtml, labelMarkup } from '../util.js';
import { formatButtons, defaultFormat } from '../media.js';
import { destinationBox, bindDestinationBox } from './destination.js';
import { hasInput, refreshMainButton, runMainAction, cancelDownloads } from './actions.js';
import { invoke } from '../bridge.js';
import { hasRunningJobs } from '../jobs/store.js';
import { linkChoicesMarkup, mediaCardMarkup, bindLinkChoices, playlistButton, restoreQuality } from '../convert/panel.js';
import { lookUp, lookupOf, mayBeLink } from '../convert/media_info.js';

const KINDS = [['audio', 'audioMode'], ['video', 'videoMode'], ['image', 'imageMode']];
const CHOICE_KEY = 'plenatrix_format';

// The kind and format last chosen on Convert or Batch, kept for the next start.
function rememberChoice() {
  try {
    localStorage.setItem(CHOICE_KEY, JSON.stringify({ kind: state.mediaKind, format: state.outputFormat }));
  } catch (error) {
    console.error('Failed to store the format:', error);
  }
}

// Takes the remembered kind and format back when the media table still offers them (after it is loaded).
export function restoreChoice() {
  let saved = null;
  try {
    saved = JSON.parse(localStorage.getItem(CHOICE_KEY) ?? 'null');
  } catch {
    return;
  }
  if (!saved || !KINDS.some(([kind]) => kind === saved.kind)) return;
  if (!formatButtons(saved.kind).some(([, value]) => value === saved.format)) return;
  state.mediaKind = saved.kind;
  state.outputFormat = saved.format;
}

// The remembered kind, format and quality, taken back at start.
export function restoreChoices() {
  restoreChoice();
  restoreQuality();
}

// Shown while any job runs (or the Cutter tab loads); it cancels every download and conversion.
export function cancelButton() {
  return state.busy || hasRunningJobs()
    ? `<button type="button" id="cancelBtn" class="cancel-btn" data-ripple>${escapeHtml(t('cancelBtn'))}</button>`
    : '';
}

function inputArea() {
  if (state.activeTab === 'batch') {
    return `<textarea id="batchInput" class="batch-input" placeholder="${escapeHtml(t('textareaPlaceholder'))}"
      spellcheck="false">${escapeHtml(state.inputText)}</textarea>`;
  }
  const prompt = escapeHtml(t('inputPlaceholder'));
  const pick = escapeHtml(t('pickFileLabel'));
  return `<div class="picker-field">
    <button type="button" id="pickFileBtn" class="pick-btn" title="${pick}" aria-label="${pick}"><span
      aria-hidden="true">📂</span></button>
    <input id="mainInput" class="main-input" type="text" placeholder="${prompt}" aria-label="${prompt}"
      value="${escapeHtml(state.inputText)}" spellcheck="false" autocomplete="off">
  </div>`;
}

let picking = false;

// Opens the native file dialog and puts the chosen file into the Convert input; a cancelled dialog leaves the
// input as it was, focused, so the user can type or paste instead.
async function pickLocalFile() {
  if (picking) return;
  picking = true;
  try {
    const path = await invoke('select_local_file', {});
    if (typeof path === 'string' && path !== '') {
      state.inputText = path;
      render();
    } else {
      document.getElementById('mainInput')?.focus();
    }
  } catch (error) {
    console.error('File selection failed:', error);
  } finally {
    picking = false;
  }
}

// The kind and the format are each one choice of several: radio groups.
function kindRow() {
  const buttons = KINDS.map(([kind, key]) => `
    <button type="button" class="kind-btn${state.mediaKind === kind ? ' active' : ''}" data-kind="${kind}"
      role="radio" aria-checked="${state.mediaKind === kind}">${labelMarkup(t(key))}</button>`).join('');
  return `<div class="kind-row" role="radiogroup" aria-label="${escapeHtml(t('kindGroupLabel'))}">${buttons}</div>`;
}

function formatRow() {
  const buttons = formatButtons(state.mediaKind).map(([label, value]) => `
    <button type="button" class="format-btn${state.outputFormat === value ? ' active' : ''}" data-format="${value}"
      role="radio" aria-checked="${state.outputFormat === value}">${label}</button>`).join('');
  return `<div class="format-row" role="radiogroup" aria-label="${escapeHtml(t('editorFormatLabel'))}">${
    buttons}</div>`;
}

function mainButtonLabel() {
  return t(state.activeTab === 'batch' ? 'convertBtnBatch' : 'convertBtn');
}

function mainButton() {
  const playlist = state.activeTab === 'single' ? playlistButton() : null;
  const enabled = playlist ? playlist.enabled : hasInput();
  return `<button type="button" id="mainBtn" class="main-btn" data-ripple
        ${enabled ? '' : 'disabled'}>${escapeHtml(playlist ? playlist.text : mainButtonLabel())}</button>`;
}

export function convertScreen() {
  const single = state.activeTab === 'single';
  return `
    <div class="input-area">${inputArea()}</div>
    ${single ? mediaCardMarkup() : ''}
    ${destinationBox({ archiveRow: state.activeTab === 'batch' })}
    ${kindRow()}
    ${formatRow()}
    ${single ? linkChoicesMarkup() : ''}
    <div class="action-area">
      ${mainButton()}
      ${cancelButton()}
    </div>`;
}

export function bindCancelButton(root) {
  root.querySelector('#cancelBtn')?.addEventListener('click', cancelDownloads);
}

export function bindConvertScreen(root, view) {
  const input = root.querySelector('#mainInput, #batchInput');
  input?.addEventListener('input', (event) => {
    const before = state.inputText;
    state.inputText = event.target.value;
    // The card and the choices belong to the link they were read for, and a local file has none.
    const stale = state.mediaLookup !== null && lookupOf(before) !== null && lookupOf(state.inputText) === null;
    if (state.activeTab === 'single' && (stale || mayBeLink(before) !== mayBeLink(state.inputText))) render();
    else refreshMainButton();
  });
  // Leaving the field with a link in it reads what the link is (not when the main button takes the focus: the
  // job then starts with the field emptied).
  root.querySelector('#mainInput')?.addEventListener('blur', (event) => {
    if (event.relatedTarget instanceof Element && event.relatedTarget.id === 'mainBtn') return;
    const text = state.inputText;
    setTimeout(() => {
      if (state.activeTab === 'single' && state.inputText === text) lookUp(text);
    }, 100);
  });
  // The picker opens from its icon only: the field takes typing and pasting.
  root.querySelector('#pickFileBtn')?.addEventListener('click', pickLocalFile);
  bindDestinationBox(root);
  for (const button of root.querySelectorAll('[data-kind]')) {
    button.addEventListener('click', () => {
      state.mediaKind = button.dataset.kind;
      state.outputFormat = defaultFormat(state.mediaKind);
      rememberChoice();
      render();
    });
  }
  for (const button of root.querySelectorAll('[data-format]')) {
    button.addEventListener('click', () => {
      state.outputFormat = button.dataset.format;
      rememberChoice();
      render();
    });
  }
  if (state.activeTab === 'single') bindLinkChoices(root);
  root.querySelector('#mainBtn')?.addEventListener('click', () => runMainAction(view));
  bindCancelButton(root);
}
