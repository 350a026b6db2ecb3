// The result dialog: what a finished job produced and where it was saved, and the entries of a
// batch that could not be processed.
import { state, t, render } from '../core.js';
import { escapeHtml } from '../util.js';
import { failureText } from '../jobs/failure_text.js';
import { showInFolder } from './show_in_folder.js';

// Shows the dialog; title and message are catalogue keys, the message's "{}" slots take `values`;
// `failures` lists the entries that failed as {input, error, reason}: the failure as the host told it (see
// failureOf in jobs/store.js) and the reason it found.
// The focus moves into the dialog and, once it is closed, back to the element that had it (by id: the
// panel is drawn anew).
let returnFocusId = '';

export function showResult(titleKey, messageKey, values, path, failures = []) {
  if (!state.resultDialog.visible) returnFocusId = document.activeElement?.id ?? '';
  state.resultDialog = { visible: true, titleKey, messageKey, values, path: path || '', failures };
  render();  // which moves the focus into the dialog
}

// Each failed entry with its failure explained (in the current language, so drawn at render time).
function failuresMarkup(failures) {
  if (!Array.isArray(failures) || failures.length === 0) return '';
  const items = failures.map((entry) => `
    <li class="result-failure">
      <span class="result-failure-input" title="${escapeHtml(entry.input)}">${escapeHtml(entry.input)}</span>
      <span class="result-failure-text">${escapeHtml(failureText(entry.error, entry.reason).text)}</span>
    </li>`).join('');
  return `
    <div class="result-failures-box">
      <div class="result-path-label">${escapeHtml(t('resultFailedLabel'))}</div>
      <ul class="result-failures" id="resultFailures">${items}</ul>
    </div>`;
}

export function resultDialogMarkup() {
  const dialog = state.resultDialog;
  if (!dialog.visible) return '';
  const partial = Array.isArray(dialog.failures) && dialog.failures.length > 0;
  const pathBox = dialog.path
    ? `<div class="result-path-box">
         <div class="result-path-label">${escapeHtml(t('resultSavedPath'))}</div>
         <div class="result-path" id="resultPath">${escapeHtml(dialog.path)}</div>
       </div>
       <button type="button" id="openFolderBtn" class="result-open">${escapeHtml(t('resultOpenFolder'))}</button>`
    : '';
  return `
    <div class="result-overlay" id="resultDialog" role="dialog" aria-modal="true" aria-labelledby="resultTitle"
      aria-describedby="resultMessage">
      <div class="result-card">
        <div class="result-check${partial ? ' result-partial' : ''}" aria-hidden="true">${partial ? '!' : '✓'}</div>
        <div class="result-title" id="resultTitle">${escapeHtml(t(dialog.titleKey))}</div>
        <div class="result-message" id="resultMessage">${escapeHtml(t(dialog.messageKey, ...dialog.values))}</div>
        ${failuresMarkup(dialog.failures)}
        ${pathBox}
        <button type="button" id="closeResultBtn" class="result-close">${escapeHtml(t('resultClose'))}</button>
      </div>
    </div>`;
}

export function bindResultDialog(root) {
  root.querySelector('#openFolderBtn')?.addEventListener('click', () => {
    showInFolder(state.resultDialog.path);
  });
  const close = () => {
    state.resultDialog = { ...state.resultDialog, visible: false };
    render();
    if (returnFocusId) document.getElementById(returnFocusId)?.focus();
  };
  root.querySelector('#closeResultBtn')?.addEventListener('click', close);
  root.querySelector('#resultDialog')?.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    }
  });
}
