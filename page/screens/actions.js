// The jobs of the main panel: the main button of Convert and Batch, cancel, the extension's links.
// Each job gets its own id and its row in the job list at once; new work can start while others run.
import { state, render, showError, clearError, PageError } from '../core.js';
import { invoke } from '../bridge.js';
import { formatArgument, isValidLink, isMediaPath, batchEntries, isValidEntry, isLocalAddress } from '../media.js';
import { cutterHasInput, runCutterMainAction } from '../cutter/index.js';
import { showResult } from '../shell/result_dialog.js';
import { defaultArchiveName } from './destination.js';
import { addJob, newJobId, followJob, finalOf, batchResultOf, failureOf } from '../jobs/store.js';
import { currentChoices, shownPlaylist, playlistButton } from '../convert/panel.js';
import { infoOf } from '../convert/media_info.js';
import { checkRange } from '../convert/range.js';
import { convertArguments, playlistArguments } from '../convert/request.js';
import { announceSaved } from '../jobs/saved_notice.js';

// Whether the main button has something to work on.
export function hasInput() {
  if (state.activeTab === 'cutter') return cutterHasInput();
  return state.inputText.trim() !== '';
}

// Enables or disables the main button without rendering (used on every keystroke). Only the Cutter
// tab's load into the editor holds it.
export function refreshMainButton() {
  const button = document.getElementById('mainBtn');
  if (!button) return;
  const playlist = state.activeTab === 'single' ? playlistButton() : null;
  button.disabled = playlist ? !playlist.enabled : (state.activeTab === 'cutter' && state.busy) || !hasInput();
}

function failValidation(key, field = '') {
  showError(new PageError(key));
  render();
  if (field) {
    const input = document.getElementById(field);
    input?.setAttribute('aria-invalid', 'true');
    input?.focus();
  }
}

// Whether a failure's text is a tool's own output (yt-dlp's or ffmpeg's lines) rather than the host's words.
function carriesToolText(failure) {
  return failure.code === 'tool_failed' || /[\r\n]/.test(failure.message.trim());
}

// A cancelled job's row says so; it is no error. A failed job's error line gives the host's own words (in the
// page's language); where those are a tool's output it says what the row explains instead (the reason's
// explanation, else the failure's meaningful line): the tool's text stays under the row's "Details".
async function showFailure(error, jobId) {
  if (error?.code === 'cancelled') return;
  const ended = jobId ? await finalOf(jobId) : null;
  showError(error);
  if (ended?.stage === 'failed' && ended.error && carriesToolText(ended.error)) state.errorJobId = jobId;
}

// The name a local input's row shows until the host reports the media title.
function fileName(path) {
  return path.split('/').filter((part) => part !== '').pop() ?? path;
}

// The choices of the Convert tab for a link: quality (with the picked format), range, subtitles, chapters; or a
// validation failure ({key, field}).
function linkChoices() {
  // A picture and a playlist show no range fields: whatever they held is not asked for.
  const range = state.mediaKind === 'image' || shownPlaylist()
    ? { ok: true, rangeStart: null, rangeEnd: null }
    : checkRange(state.convertRangeStart, state.convertRangeEnd);
  if (!range.ok) return { failure: { key: range.key, field: range.field === 'start' ? 'convertStartInput' : 'convertEndInput' } };
  const { quality, formatId } = currentChoices();
  const info = infoOf(state.inputText);
  const listed = info !== null && (state.mediaKind === 'video' || state.mediaKind === 'audio');
  return {
    choices: {
      quality,
      formatId,
      range,
      subtitles: listed && info.subtitles.length > 0
        ? { languages: state.subtitleLanguages, embed: state.subtitleEmbed, auto: state.subtitleAuto } : null,
      chapters: listed && info.chapters.length > 0 ? state.chapters : null,
    },
  };
}

async function convertSingle() {
  const input = state.inputText.trim();
  const link = input.startsWith('http');
  if (link && isLocalAddress(input)) {
    failValidation('errorLocalAddress');
    return;
  }
  if (link ? !isValidLink(input, state.activeTab) : !isMediaPath(input)) {
    failValidation(link ? 'errorInvalidUrl' : 'errorInvalidPath');
    return;
  }
  const chosen = link ? linkChoices() : { choices: {} };
  if (chosen.failure) {
    failValidation(chosen.failure.key, chosen.failure.field);
    return;
  }
  if (link && shownPlaylist()) {
    await downloadPlaylist(input, chosen.choices);
    return;
  }
  const jobId = newJobId();
  // The row shows the media title once the link has been read, the link until then.
  const title = link ? infoOf(input)?.title || input : fileName(input);
  addJob({ id: jobId, kind: link ? 'download' : 'convert', title, source: input });
  clearError();
  state.inputText = '';
  render();
  try {
    const call = invoke('download_media_stream', convertArguments({
      input, link, jobId, kind: state.mediaKind, format: formatArgument(state.mediaKind, state.outputFormat),
      choices: chosen.choices,
    }));
    // The job ends in its row (with Open and Show in folder); a notice names the file, nothing blocks the window.
    announceSaved(String(await followJob(jobId, call, (value) => String(value))));
  } catch (error) {
    await showFailure(error, jobId);
  }
  render();
}

// A playlist's checked entries (all of them: items null), one job with an entry per item.
async function downloadPlaylist(url, choices) {
  const info = shownPlaylist();
  const jobId = newJobId();
  addJob({ id: jobId, kind: 'playlist', title: info.title || url, source: url });
  const args = playlistArguments({
    url, entries: info.entries, checked: state.playlistChecked, format: formatArgument(state.mediaKind, state.outputFormat),
    quality: choices.quality, formatId: '', jobId,
  });
  clearError();
  state.inputText = '';
  render();
  try {
    const reply = await followJob(jobId, invoke('download_playlist', args), (answer) => pathOfAnswer(answer));
    showPlaylistResult(reply);
  } catch (error) {
    await showFailure(error, jobId);
  }
  render();
}

// A finished playlist: a notice naming its folder when every entry made it (the rows have the rest); the result
// dialog when entries failed: how many were saved, each failed entry explained.
function showPlaylistResult(reply) {
  const failed = Array.isArray(reply?.failed) ? reply.failed : [];
  const total = Number.isFinite(reply?.total) ? reply.total : failed.length;
  const folder = pathOfAnswer(reply) ?? '';
  if (failed.length === 0) {
    announceSaved(folder);
    return;
  }
  showResult('resultPlaylistPartialTitle', 'resultPlaylistMessage',
    [total - failed.length, total, folder], folder, failed.map((entry) => ({
      input: String(entry.title ?? entry.input ?? ''),
      error: failureOf({ ...entry, message: entry.error }),
      reason: typeof entry.reason === 'string' ? entry.reason : null,
    })));
}

// The folder a playlist's reply names ({folder, total, files, failed}).
function pathOfAnswer(answer) {
  return typeof answer?.folder === 'string' ? answer.folder : null;
}

// Where the page says a batch archive was saved when the host did not tell.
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

// A finished batch: a notice naming its archive when every entry made it (the row has the rest); the result
// dialog when entries failed, which lists each failed input as it was given beside its explained failure (the
// rows name entries by their titles), with the archive's path from the batch's final event.
async function showBatchResult(jobId, name) {
  const ended = await finalOf(jobId);
  const path = ended?.path || await archivePath(name);
  const report = batchResultOf(jobId);
  const failed = Array.isArray(report?.failed) ? report.failed : [];
  if (failed.length === 0) {
    announceSaved(path);
    return;
  }
  const total = Number.isFinite(report.total) ? report.total : failed.length;
  showResult('resultBatchPartialTitle', 'resultBatchPartialMessage', [total - failed.length, total, name], path,
    failed.map((entry) => ({
      input: String(entry.input ?? ''),
      error: failureOf({ ...entry, message: entry.error }),
      reason: typeof entry.reason === 'string' ? entry.reason : null,
    })));
}

async function convertBatch() {
  const entries = batchEntries(state.inputText);
  if (!entries.every((entry) => isValidEntry(entry, state.activeTab))) {
    failValidation('errorInvalidBatch');
    return;
  }
  // An empty field stands for the name it shows: the archive gets exactly that name.
  const archive = state.archiveName.trim() || document.getElementById('archiveName')?.placeholder || defaultArchiveName();
  const jobId = newJobId();
  addJob({ id: jobId, kind: 'batch', title: archive });
  clearError();
  state.inputText = '';
  render();
  try {
    const call = invoke('download_multiple_media_async', {
      urls: entries,
      format: formatArgument(state.mediaKind, state.outputFormat),
      archiveName: archive,
      jobId,
    });
    const name = String(await followJob(jobId, call));
    await showBatchResult(jobId, name);
  } catch (error) {
    await showFailure(error, jobId);
  }
  render();
}

export async function runMainAction(view) {
  if (!hasInput()) return;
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

// The links the browser extension sent: one batch in the current format, started at once, also
// while other jobs run.
export async function handleExtensionUrls({ payload }) {
  if (!Array.isArray(payload) || payload.length === 0) return;
  const jobId = newJobId();
  addJob({ id: jobId, kind: 'batch', title: '' });
  clearError();
  render();
  try {
    await followJob(jobId, invoke('download_multiple_media_async', {
      urls: payload,
      format: formatArgument(state.mediaKind, state.outputFormat),
      jobId,
    }));
    const ended = await finalOf(jobId);
    if (ended?.path) announceSaved(ended.path);
  } catch (error) {
    await showFailure(error, jobId);
  }
  render();
}
