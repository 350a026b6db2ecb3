// The result dialog: what a finished job produced and where it was saved.
import { state, render } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke } from '../bridge.js';

export function showResult(title, message, path) {
  state.resultDialog = { visible: true, title, message, path: path || '' };
  render();
}

function labels() {
  return state.language === 'ua'
    ? { saved: 'Шлях збереження', open: 'ВІДКРИТИ ПАПКУ', close: 'ЗАКРИТИ' }
    : { saved: 'Saved Path', open: 'OPEN FOLDER', close: 'CLOSE' };
}

export function resultDialogMarkup() {
  const dialog = state.resultDialog;
  if (!dialog.visible) return '';
  const text = labels();
  const pathBox = dialog.path
    ? `<div class="result-path-box">
         <div class="result-path-label">${escapeHtml(text.saved)}</div>
         <div class="result-path" id="resultPath">${escapeHtml(dialog.path)}</div>
       </div>
       <button type="button" id="openFolderBtn" class="result-open">${escapeHtml(text.open)}</button>`
    : '';
  return `
    <div class="result-overlay" id="resultDialog" role="dialog" aria-modal="true">
      <div class="result-card">
        <div class="result-check">✓</div>
        <div class="result-title">${escapeHtml(dialog.title)}</div>
        <div class="result-message">${escapeHtml(dialog.message)}</div>
        ${pathBox}
        <button type="button" id="closeResultBtn" class="result-close">${escapeHtml(text.close)}</button>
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
