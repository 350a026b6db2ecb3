// The jobs of the main panel: the main button of Convert and Batch, cancel, the extension's links.
import { state, render, beginJob, endJob, showError, clearError, PageError } from '../core.js';
import { invoke } from '../bridge.js';
import { formatArgument, isValidLink, isMediaPath, batchEntries, isValidEntry } from '../media.js';
import { cutterHasInput, runCutterMainAction } from '../cutter/index.js';
import { showResult } from '../shell/result_dialog.js';

// Whether the main button has something to work on.
export function hasInput() {
  if (state.activeTab === 'cutter') return cutterHasInput();
  return state.inputText.trim() !== '';
}

// Enables or disables the main button without rendering (used on every keystroke).
export function refreshMainButton() {
  const button = document.getElementById('mainBtn');
  if (button) button.disabled = state.busy || !hasInput();
}

function failValidation(key) {
  showError(new PageError(key));
  endJob();
  render();
}

async function convertSingle() {
  beginJob('load');
  const input = state.inputText.trim();
  if (input.startsWith('http') ? !isValidLink(input, state.activeTab) : !isMediaPath(input)) {
    failValidation(input.startsWith('http') ? 'errorInvalidUrl' : 'errorInvalidPath');
    return;
  }
  try {
    const path = await invoke('download_media_stream', {
      url: input,
      format: formatArgument(state.mediaKind, state.outputFormat),
      isTemp: false,
      rangeStart: null,
      rangeEnd: null,
    });
    showResult('resultDownloadTitle', 'resultDownloadMessage', [], String(path));
  } catch (error) {
    showError(error);
  }
  endJob();
  state.inputText = '';
  render();
}

// Where the page says a batch archive was saved.
async function archivePath(name) {
  if (state.customDownloadDir) return `${state.customDownloadDir}/${name}`;
  try {
    const folder = await invoke('get_config_download_dir', {});
    if (typeof folder === 'string' && folder !== '') return `${folder}/${name}`;
  } catch (error) {
    console.error('Failed to read the download folder:', error);
  }
  return name;
}

async function convertBatch() {
  beginJob('load');
  const entries = batchEntries(state.inputText);
  if (!entries.every((entry) => isValidEntry(entry, state.activeTab))) {
    failValidation('errorInvalidBatch');
    return;
  }
  try {
    const archive = state.archiveName.trim();
    const name = String(await invoke('download_multiple_media_async', {
      urls: entries,
      format: formatArgument(state.mediaKind, state.outputFormat),
      archiveName: archive === '' ? null : archive,
    }));
    showResult('resultBatchTitle', 'resultBatchMessage', [name], await archivePath(name));
  } catch (error) {
    showError(error);
  }
  endJob();
  state.inputText = '';
  render();
}

export async function runMainAction(view) {
  if (state.busy || !hasInput()) return;
  if (state.activeTab === 'single') return convertSingle();
  if (state.activeTab === 'batch') return convertBatch();
  if (state.activeTab === 'cutter') return runCutterMainAction(view);
}

export async function cancelDownloads() {
  try {
    await invoke('cancel_all_downloads', {});
  } catch (error) {
    console.error('Failed to cancel downloads:', error);
  }
  render();
}

// The links the browser extension sent: one batch in the current format, unless a job runs.
export async function handleExtensionUrls({ payload }) {
  if (!Array.isArray(payload) || payload.length === 0 || state.busy) return;
  state.busy = true;
  clearError();
  render();
  try {
    await invoke('download_multiple_media_async', {
      urls: payload,
      format: formatArgument(state.mediaKind, state.outputFormat),
    });
  } catch (error) {
    showError(error);
  }
  state.busy = false;
  render();
}
