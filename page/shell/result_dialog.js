// The result dialog: what a finished job produced and where it was saved.
import { state, t, render } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke } from '../bridge.js';

// Shows the dialog; title and message are catalogue keys, the message's "{}" slots take `values`.
export function showResult(titleKey, messageKey, values, path) {
  state.resultDialog = { visible: true, titleKey, messageKey, values, path: path || '' };
  render();
}

export function resultDialogMarkup() {
  const dialog = state.resultDialog;
  if (!dialog.visible) return '';
  const pathBox = dialog.path
    ? `<div class="result-path-box">
         <div class="result-path-label">${escapeHtml(t('resultSavedPath'))}</div>
         <div class="result-path" id="resultPath">${escapeHtml(dialog.path)}</div>
       </div>
       <button type="button" id="openFolderBtn" class="result-open">${escapeHtml(t('resultOpenFolder'))}</button>`
    : '';
  return `
    <div class="result-overlay" id="resultDialog" role="dialog" aria-modal="true">
      <div class="result-card">
        <div class="result-check">✓</div>
        <div class="result-title">${escapeHtml(t(dialog.titleKey))}</div>
        <div class="result-message">${escapeHtml(t(dialog.messageKey, ...dialog.values))}</div>
        ${pathBox}
        <button type="button" id="closeResultBtn" class="result-close">${escapeHtml(t('resultClose'))}</button>
      </div>
    </div>`;
}

export function bindResultDialog(root) {
  root.querySelector('#openFolderBtn')?.addEventListener('click', () => {
    invoke('show_file_in_folder', { path: state.resultDialog.path })
      .catch((error) => console.error('Failed to open folder:', error));
  });
  root.querySelector('#closeResultBtn')?.addEventListener('click', () => {
    state.resultDialog = { ...state.resultDialog, visible: false };
    render();
  });
}
