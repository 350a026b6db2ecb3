// The Options screen's Downloads box: the switch for tags and cover art in MP3, M4A and MP4 files, and the
// file-name pattern (an offered one or the user's own). The host keeps both in config.json and refuses a
// pattern it cannot use; a refusal shows on the error line and the box keeps the stored pattern.
import { state, t, render, showError } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke } from '../bridge.js';

// The offered patterns: the stored value ('' is the title, as without a pattern) and the label's key.
export const FILE_NAME_PATTERNS = [
  ['', 'fileNameTitle'],
  ['{artist} - {title}', 'fileNameArtistTitle'],
  ['{title} [{id}]', 'fileNameTitleId'],
  ['{playlist}/{index} - {title}', 'fileNamePlaylist'],
];
const CUSTOM = 'custom';
// The fields a pattern may hold, as the host names them.
const FIELDS = ['title', 'artist', 'album', 'uploader', 'id', 'date', 'playlist', 'index'];

function offered(pattern) {
  return FILE_NAME_PATTERNS.some(([value]) => value === pattern);
}

function metadataRow() {
  return `
    <div class="options-row metadata-row">
      <label class="options-label" for="embedMetadata">${escapeHtml(t('embedMetadataLabel'))}</label>
      <input type="checkbox" role="switch" id="embedMetadata" class="choice-switch"
        aria-describedby="embedMetadataHint"${state.embedMetadata ? ' checked' : ''}>
    </div>
    <div class="engine-hint" id="embedMetadataHint">${escapeHtml(t('embedMetadataHint'))}</div>`;
}

function patternRows() {
  const custom = state.fileNameCustom || !offered(state.fileNamePattern);
  const options = [...FILE_NAME_PATTERNS, [CUSTOM, 'fileNameCustom']].map(([value, key]) => {
    const selected = custom ? value === CUSTOM : value === state.fileNamePattern;
    return `<option value="${escapeHtml(value)}"${selected ? ' selected' : ''}>${escapeHtml(t(key))}</option>`;
  }).join('');
  const fields = FIELDS.map((field) => `{${field}}`).join(' ');
  return `
    <div class="options-row pattern-row">
      <label class="options-label" for="fileNamePattern">${escapeHtml(t('fileNameLabel'))}</label>
      <select id="fileNamePattern" class="engine-select" aria-describedby="fileNamePatternHint">${options}</select>
    </div>
    <input type="text" id="fileNamePatternCustom" class="engine-profile pattern-input"
      value="${escapeHtml(custom ? state.fileNamePattern : '')}" spellcheck="false" autocomplete="off"
      aria-label="${escapeHtml(t('fileNameCustomLabel'))}" aria-describedby="fileNamePatternHint"${custom ? '' : ' disabled'}>
    <div class="engine-hint" id="fileNamePatternHint">${escapeHtml(t('fileNameHint', fields))}</div>`;
}

export function downloadChoicesBox() {
  return `
    <div class="engine-box" id="downloadChoicesBox">
      <div class="options-title">${escapeHtml(t('downloadChoicesTitle'))}</div>
      ${metadataRow()}
      ${patternRows()}
    </div>`;
}

// Reads both stored choices; a failure leaves what the box showed.
export async function loadDownloadChoices() {
  try {
    state.embedMetadata = Boolean(await invoke('get_embed_metadata', {}));
  } catch (error) {
    console.error('Failed to read the tags choice:', error);
  }
  try {
    state.fileNamePattern = (await invoke('get_file_name_pattern', {})) ?? '';
    state.fileNameCustom = !offered(state.fileNamePattern);
  } catch (error) {
    console.error('Failed to read the file name pattern:', error);
  }
}

async function saveMetadata(root) {
  const value = Boolean(root.querySelector('#embedMetadata')?.checked);
  try {
    state.embedMetadata = await invoke('set_embed_metadata', { value });
  } catch (error) {
    console.error('Failed to save the tags choice:', error);
    showError(error);
  }
  render();
}

async function savePattern(text) {
  const value = text.trim();
  try {
    state.fileNamePattern = (await invoke('set_file_name_pattern', { value: value === '' ? null : value })) ?? '';
  } catch (error) {
    console.error('Failed to save the file name pattern:', error);
    showError(error);
  }
  render();
}

export function bindDownloadChoices(root) {
  root.querySelector('#embedMetadata')?.addEventListener('change', () => saveMetadata(root));
  root.querySelector('#fileNamePattern')?.addEventListener('change', (event) => {
    const { value } = event.target;
    state.fileNameCustom = value === CUSTOM;
    if (state.fileNameCustom) {
      render();
      document.querySelector('#fileNamePatternCustom')?.focus();
      return;
    }
    savePattern(value);
  });
  root.querySelector('#fileNamePatternCustom')?.addEventListener('change', (event) => savePattern(event.target.value));
}
