// The window's keyboard: Enter in a tab's field starts its main action (on Convert a link is read first), Ctrl+V into a window without a
// focused field pastes the link into the active tab, Ctrl+O opens a file, Ctrl+1..4 switch tabs, ? shows
// the keys; in the editor Space, the arrows, I, O and Enter (handleEditorKey).
import { state, t } from '../core.js';
import { escapeHtml } from '../util.js';
import { switchTab } from '../screens/main_panel.js';
import { handleEditorKey } from '../cutter/editor.js';
import { lookUp } from '../convert/media_info.js';

const TAB_ORDER = ['single', 'batch', 'extension', 'cutter'];
// The fields whose Enter starts the main action (the batch list takes Ctrl+Enter: Enter ends a line).
const ACTION_FIELDS = new Set(['mainInput', 'cutterUrlInput', 'archiveName', 'rangeStartInput', 'rangeEndInput',
  'convertStartInput', 'convertEndInput']);
// Each tab's field a pasted link goes into.
const LINK_FIELDS = { single: '#mainInput', batch: '#batchInput', cutter: '#cutterUrlInput' };

// The keys the help lists: what is pressed, and the catalogue key of what it does.
export const KEY_HELP = [
  ['Enter', 'keyStart'], ['Ctrl+V', 'keyPaste'], ['Ctrl+O', 'keyOpen'], ['Ctrl+1 … 4', 'keyTabs'],
  ['Ctrl+Q', 'quitApp'], ['?', 'keyHelp'], ['Space', 'keyPlay'], ['← →', 'keyMove'], ['I', 'keyStartMark'],
  ['O', 'keyEndMark'], ['Enter', 'keyExport'],
];

let help = null;
let helpReturn = null;

function typing(target) {
  return target instanceof Element && !!target.closest('input, textarea, select, [contenteditable="true"]');
}

// A dialog over the page (result, question, help) has the keys while it is open.
function dialogOpen() {
  return !!document.querySelector('#resultDialog, .confirm-overlay:not([hidden])') || (help && !help.hidden);
}

function clickMainButton() {
  const button = document.getElementById('mainBtn');
  if (button && !button.disabled) button.click();
}

function openFile() {
  if (state.editorOpen) return;
  if (!LINK_FIELDS[state.activeTab] || state.activeTab === 'batch') switchTab('single');
  (document.getElementById('pickFileBtn') ?? document.getElementById('cutterDropZone')
    ?? document.getElementById('dropsPickFile'))?.click();
}

function closeHelp() {
  if (!help || help.hidden) return;
  help.hidden = true;
  const back = helpReturn;
  helpReturn = null;
  if (back && back.isConnected) back.focus();
}

// Shows the list of keys (or hides it again).
export function toggleHelp() {
  if (help && !help.hidden) {
    closeHelp();
    return;
  }
  if (!help) {
    help = document.createElement('div');
    help.className = 'confirm-overlay visible keys-overlay';
    document.body.appendChild(help);
    help.addEventListener('click', (event) => {
      if (event.target === help || (event.target instanceof Element && event.target.closest('#keysClose'))) closeHelp();
    });
  }
  const rows = KEY_HELP.map(([keys, text]) => `
    <tr><th scope="row"><kbd>${escapeHtml(keys)}</kbd></th><td>${escapeHtml(t(text))}</td></tr>`).join('');
  help.innerHTML = `
    <div class="confirm-card keys-card" role="dialog" aria-modal="true" aria-labelledby="keysTitle">
      <div class="confirm-title" id="keysTitle">${escapeHtml(t('keysTitle'))}</div>
      <table class="keys-table">${rows}</table>
      <div class="confirm-buttons">
        <button type="button" class="confirm-cancel" id="keysClose">${escapeHtml(t('resultClose'))}</button>
      </div>
    </div>`;
  helpReturn = document.activeElement;
  help.hidden = false;
  help.querySelector('#keysClose').focus();
}

function onKeyDown(event) {
  if (event.defaultPrevented) return;
  if (help && !help.hidden) {
    if (event.key === 'Escape' || event.key === '?') {
      event.preventDefault();
      closeHelp();
    } else if (event.key === 'Tab') {
      event.preventDefault();  // the list has one button
    }
    return;
  }
  if (dialogOpen() || state.loaderVisible) return;
  const target = event.target;
  if (event.key === 'Enter' && !event.altKey && !event.shiftKey && target instanceof Element) {
    if ((ACTION_FIELDS.has(target.id) && !event.ctrlKey) || (target.id === 'batchInput' && event.ctrlKey)) {
      event.preventDefault();
      // A link not read yet is read first (its card and choices show); the next Enter starts the job.
      if (target.id === 'mainInput' && state.activeTab === 'single' && lookUp(target.value)) return;
      clickMainButton();
      return;
    }
  }
  if (event.ctrlKey && !event.altKey && !event.metaKey) {
    const number = Number(event.key);
    if (!state.editorOpen && Number.isInteger(number) && number >= 1 && number <= TAB_ORDER.length) {
      event.preventDefault();
      switchTab(TAB_ORDER[number - 1]);
      document.querySelector(`[data-tab="${TAB_ORDER[number - 1]}"]`)?.focus();
    } else if (event.key.toLowerCase() === 'o') {
      event.preventDefault();
      openFile();
    }
    return;
  }
  if (typing(target)) return;
  if (event.key === '?') {
    event.preventDefault();
    toggleHelp();
  } else if (state.editorOpen && handleEditorKey(event)) {
    event.preventDefault();
  }
}

// A link pasted while no field has the focus goes into the active tab's field (Convert from Options or
// Recent), which then has the focus.
function onPaste(event) {
  if (typing(event.target) || dialogOpen() || state.loaderVisible || state.editorOpen) return;
  const text = (event.clipboardData?.getData('text/plain') ?? '').trim();
  if (text === '') return;
  event.preventDefault();
  if (!LINK_FIELDS[state.activeTab]) switchTab('single');
  // The Cutter tab's Drops mode takes it into its list.
  const drops = state.activeTab === 'cutter' && state.cutterMode === 'drops';
  const field = document.querySelector(drops ? '#dropsInput' : LINK_FIELDS[state.activeTab]);
  if (!field) return;
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.focus();
}

export function installKeys() {
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('paste', onPaste);
}
