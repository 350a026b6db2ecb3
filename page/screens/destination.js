// The destination box: where produced files go, and (Batch tab) the archive name.
import { state, t, render, showError } from '../core.js';
import { escapeHtml, shortenPath } from '../util.js';
import { invoke } from '../bridge.js';

// The archive's name when the field is left empty: "batch_" and the local time, as the field shows it.
export function defaultArchiveName(now = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `batch_${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
}

// The download folder as the host uses it (get_download_dir): its real path, whatever the language calls the
// Downloads folder. Read at start-up and after every change.
export async function loadDownloadFolder() {
  try {
    const folder = await invoke('get_download_dir', {});
    if (folder && typeof folder.path === 'string') {
      state.downloadFolder = folder;
      state.customDownloadDir = folder.chosen ? folder.path : '';
    }
  } catch (error) {
    console.error('Failed to read the download folder:', error);
  }
}

export function destinationBox({ archiveRow }) {
  const dir = state.customDownloadDir;
  const folder = dir || state.downloadFolder?.path || '';
  const shown = shortenPath(folder, 28);
  const fallback = state.downloadFolder?.default ?? '';
  const archive = archiveRow
    ? `<div class="dest-row">
        <span class="dest-icon">📦</span>
        <label class="dest-label" for="archiveName">${escapeHtml(t('destArchiveName'))}</label>
        <input id="archiveName" class="archive-input" type="text" placeholder="${defaultArchiveName()}"
          value="${escapeHtml(state.archiveName)}" spellcheck="false">
      </div>`
    : '';
  return `
    <div class="destination-box">
      <div class="dest-row">
        <span class="dest-icon">📁</span>
        <span class="dest-label">${escapeHtml(t('saveLocation'))}</span>
        <span class="dest-path" id="destPath" title="${escapeHtml(folder)}">${escapeHtml(shown)}</span>
        <button type="button" id="changeDirBtn" class="small-btn">${escapeHtml(t('changeBtn'))}</button>
        ${dir ? `<button type="button" id="resetDirBtn" class="reset-btn" title="${escapeHtml(t('destResetTo', fallback))}"
          aria-label="${escapeHtml(t('destResetTo', fallback))}">✕</button>` : ''}
      </div>
      ${archive}
    </div>`;
}

// The host refuses a folder it cannot write into (not absolute, missing, not a folder): the choice then
// stays as it was and the error line says why.
async function changeFolder() {
  let changed = false;
  try {
    const folder = await invoke('select_directory', {});
    if (typeof folder === 'string' && folder !== '') {
      changed = true;
      await invoke('set_custom_download_dir', { path: folder });
      state.customDownloadDir = folder;
      await loadDownloadFolder();
    }
  } catch (error) {
    console.error('Folder selection failed:', error);
    if (changed) showError(error);
  }
  if (changed) render();
}

async function resetFolder() {
  state.customDownloadDir = '';
  try {
    await invoke('set_custom_download_dir', { path: null });
  } catch (error) {
    console.error('Folder reset failed:', error);
  }
  await loadDownloadFolder();
  render();
}

export function bindDestinationBox(root) {
  root.querySelector('#changeDirBtn')?.addEventListener('click', changeFolder);
  root.querySelector('#resetDirBtn')?.addEventListener('click', resetFolder);
  root.querySelector('#archiveName')?.addEventListener('input', (event) => {
    state.archiveName = event.target.value;
  });
}
