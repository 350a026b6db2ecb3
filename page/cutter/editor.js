// The editor: opening a medium, its window, playback over the selection, typed and nudged times,
// exports of the selection and of the cuts list, and leaving it again.
import { state } from './editor_state.js';
import { t, render, shownError } from '../core.js';
import { invoke, appWindow, localMediaUrl } from '../bridge.js';
import { labelMarkup } from '../util.js';
import { showToast } from '../shell/toast.js';
import { announceSaved } from '../jobs/saved_notice.js';
import { failureOf } from '../jobs/store.js';
import { errorMessage } from '../util.js';
import { confirmDialog } from '../shell/confirm_dialog.js';
import { restoreMainWindow } from '../shell/window.js';
import {
  formatTime, parseTime, defaultCutName, baseNameOf, defaultExportFormat, mediaTypeOf, editorWindowSize,
  commitStart, commitEnd, nudgeStart, nudgeEnd, dragStart, dragEnd, dragRange, isListedCut,
} from './time.js';
import {
  editorMarkup, cutsBoxInner, exportButtonLabel, massCutLabel, currentCutName, playbackNoticeInner, waveformValueText,
  exportNoticeInner,
} from './editor_markup.js';
import { drawWaveform, waveformContext, attachCanvasMouse, closeMenu } from './canvas.js';
import { addJob, newJobId, followJob } from '../jobs/store.js';

const EDITOR_MIN_HEIGHT = 400;
const EDITOR_MAX_HEIGHT = 1600;

let running = null;        // "export", "mass" or "files" while exportBusy
let frame = 0;             // the frame loop's request
let mouse = null;          // AbortController of the canvas's listeners

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

// ---- window ----

async function applyEditorWindow() {
  const [width, height] = editorWindowSize(state.isVideo, state.aspect);
  try {
    await appWindow.setResizable(true);
    await appWindow.setMinSize(width, EDITOR_MIN_HEIGHT);
    await appWindow.setMaxSize(width, EDITOR_MAX_HEIGHT);
    await appWindow.setSize(width, height);
    await appWindow.center();
  } catch (error) {
    console.error('Failed to size the editor window:', error);
  }
}

// ---- drawing ----

function refreshReadouts() {
  const duration = byId('selectionDuration');
  if (duration) duration.textContent = formatTime(state.selectionEnd - state.selectionStart);
}

// Tells the waveform slider's position and selection to assistive technology (only when the words change).
function describeWaveform(canvas, position) {
  const text = waveformValueText(position);
  if (canvas.getAttribute('aria-valuetext') === text) return;
  canvas.setAttribute('aria-valuemax', String(Math.round(state.mediaDuration || 0)));
  canvas.setAttribute('aria-valuenow', String(Math.round(position)));
  canvas.setAttribute('aria-valuetext', text);
}

export function redraw() {
  const canvas = byId('waveCanvas');
  const media = state.mediaElement;
  const current = byId('currentTime');
  if (current && media) current.textContent = formatTime(media.currentTime || 0);
  if (!canvas) return;
  describeWaveform(canvas, media ? media.currentTime || 0 : 0);
  const box = canvas.parentElement;
  const W = box.clientWidth;
  const H = box.clientHeight;
  const ratio = window.devicePixelRatio || 1;
  const backingWidth = Math.round(W * ratio);
  const backingHeight = Math.round(H * ratio);
  if (canvas.width !== backingWidth || canvas.height !== backingHeight) {
    canvas.width = backingWidth;
    canvas.height = backingHeight;
    canvas.style.width = `${W}px`;
    canvas.style.height = `${H}px`;
  }
  const ctx = waveformContext(canvas);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  drawWaveform(ctx, W, H, {
    amplitudes: state.amplitudes,
    mediaDuration: state.mediaDuration,
    selectionStart: state.selectionStart,
    selectionEnd: state.selectionEnd,
    cuts: state.cuts,
    viewStart: state.viewStart,
    viewEnd: state.viewEnd,
    playhead: media ? media.currentTime || 0 : null,
  });
}

function seek(time) {
  if (state.mediaElement) state.mediaElement.currentTime = time;
}

function showStart() {
  const input = byId('startTimeInput');
  if (input) input.value = formatTime(state.selectionStart);
}

function showEnd() {
  const input = byId('endTimeInput');
  if (input) input.value = formatTime(state.selectionEnd);
}

// ---- frame loop: playback loops over the selection ----

function setPlayButton() {
  const button = byId('playBtn');
  if (!button) return;
  (button.firstElementChild ?? button).textContent = state.playing ? '⏸' : '▶';
  button.setAttribute('aria-pressed', String(state.playing));
}

function tick() {
  frame = 0;
  if (!state.editorOpen) return;
  const media = state.mediaElement;
  if (state.playing && media) {
    if (media.currentTime >= state.selectionEnd || media.currentTime < state.selectionStart) {
      media.currentTime = state.selectionStart;
      // An element that ran to the end of the file has stopped by itself; keep the loop going.
      if (media.ended || media.paused) media.play().catch(() => {});
    } else if (media.paused) {
      state.playing = false;
      setPlayButton();
    }
    redraw();
  }
  frame = requestAnimationFrame(tick);
}

function startFrameLoop() {
  if (frame) cancelAnimationFrame(frame);
  frame = requestAnimationFrame(tick);
}

function stopFrameLoop() {
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
}

// ---- layout ----

export function refreshCutsList() {
  const box = byId('cutsBox');
  if (!box) return;
  box.innerHTML = cutsBoxInner(running === 'mass', running === 'files');
  box.hidden = state.cuts.length === 0;
}

export function layoutEditor() {
  if (!state.editorOpen || typeof document === 'undefined') return;
  const box = byId('previewBox');
  const media = state.mediaElement;
  if (state.isVideo && box && media) {
    if (media.parentNode !== box) box.appendChild(media);
    box.hidden = false;
  }
  refreshCutsList();
  redraw();
  startFrameLoop();
}

// ---- opening and leaving ----

function discardMedia() {
  const media = state.mediaElement;
  if (!media) return;
  media.pause();
  media.removeAttribute('src');
  media.load();
  media.remove();
  state.mediaElement = null;
}

// The preview cannot play the medium (no decoder for it, a file the web view cannot read, playback
// refused): playback stops and the editor says so in place; selecting and exporting go on as before.
function playbackFailed(detail) {
  state.playing = false;
  state.playbackFailure = { detail: String(detail || '').trim() };
  setPlayButton();
  const notice = byId('playbackNotice');
  if (notice) {
    notice.innerHTML = playbackNoticeInner();
    notice.hidden = false;
  }
}

function createMedia(path, isVideo) {
  const media = document.createElement(isVideo ? 'video' : 'audio');
  media.addEventListener('error', () => {
    if (state.mediaElement === media && media.error) playbackFailed(media.error.message);
  });
  // The path is already in this platform's form; it travels to the host unchanged.
  media.src = localMediaUrl(path);
  media.preload = 'auto';
  media.volume = 0.3;
  if (isVideo) {
    media.className = 'preview-media';
    media.playsInline = true;
  }
  return media;
}

export async function openEditor(path) {
  state.busy = false;
  state.loadFailure = null;
  state.loaderText = t('toastDownloadingWaveform');
  state.loaderVisible = true;
  render();
  try {
    const data = await invoke('get_media_waveform', { path });
    state.editorInputPath = String(data.file_path);
    state.isVideo = data.is_video === true;
    state.mediaDuration = Number(data.duration) || 0;
    state.amplitudes = Array.isArray(data.amplitudes) ? data.amplitudes : [];
    discardMedia();
    state.mediaElement = createMedia(path, state.isVideo);
    Object.assign(state, {
      selectionStart: 0,
      selectionEnd: state.mediaDuration,
      playing: false,
      playbackFailure: null,
      exportFailure: null,
      dragMode: null,
      zoom: 1,
      viewStart: 0,
      viewEnd: state.mediaDuration,
      volume: 0.3,
      panning: false,
      panDistance: 0,
      cuts: [],
      nextCutId: 0,
      manyFilesRun: null,
      baseName: baseNameOf(path),
      cutCounter: 1,
      typedFileName: '',
      exportFormat: defaultExportFormat(path, state.isVideo),
    });
    await applyEditorWindow();
    state.editorOpen = true;
  } catch (error) {
    // Told in the Cutter tab, with Retry; never an alert.
    state.loadFailure = { path, error };
  }
  state.loaderVisible = false;
  render();
  setTimeout(layoutEditor, 100);
}

async function leaveEditor() {
  discardMedia();
  stopFrameLoop();
  if (mouse) mouse.abort();
  mouse = null;
  closeMenu();
  state.playing = false;
  state.dragMode = null;
  state.panning = false;
  state.editorOpen = false;
  if (state.tempMediaPath) {
    const path = state.tempMediaPath;
    state.tempMediaPath = '';
    invoke('delete_temp_file', { path }).catch((error) => console.error('Failed to delete the temporary file:', error));
  }
  render();
  await restoreMainWindow();
  appWindow.center().catch((error) => console.error('Failed to center window:', error));
}

async function chooseAspect(aspect) {
  if (aspect === state.aspect) return;
  state.aspect = aspect;
  await applyEditorWindow();
  render();
  setTimeout(layoutEditor, 50);
}

// ---- playback ----

function togglePlay() {
  const media = state.mediaElement;
  if (!media) return;
  if (state.playing) {
    media.pause();
    state.playing = false;
    setPlayButton();
    return;
  }
  if (media.currentTime >= state.selectionEnd || media.currentTime < state.selectionStart) {
    media.currentTime = state.selectionStart;
  }
  media.play().then(() => {
    state.playing = true;
    setPlayButton();
  }).catch((error) => {
    // A pause or a new source before playback began only cancels that start.
    if (error && error.name === 'AbortError') return;
    if (state.mediaElement === media) playbackFailed(shownError(error));
  });
}

function stopPlayback() {
  const media = state.mediaElement;
  if (media) {
    media.pause();
    media.currentTime = state.selectionStart;
  }
  state.playing = false;
  setPlayButton();
  redraw();
}

function setVolume(percent) {
  state.volume = percent / 100;
  const readout = byId('volumeValue');
  if (readout) readout.textContent = `${percent}%`;
  byId('volumeSlider')?.setAttribute('aria-valuetext', `${percent}%`);
  if (state.mediaElement) state.mediaElement.volume = Math.min(1, state.volume);
}

// ---- selection ----

function selectionChanged(boundary) {
  seek(boundary);
  refreshReadouts();
  redraw();
}

function commitStartField(input) {
  state.selectionStart = commitStart(parseTime(input.value, state.selectionStart), state.selectionEnd);
  showStart();
  selectionChanged(state.selectionStart);
}

function commitEndField(input) {
  state.selectionEnd = commitEnd(parseTime(input.value, state.selectionEnd), state.selectionStart, state.mediaDuration);
  showEnd();
  selectionChanged(state.selectionEnd);
}

// ---- keyboard ----

function playheadTime() {
  return state.mediaElement ? state.mediaElement.currentTime || 0 : state.selectionStart;
}

function movePlayhead(delta) {
  const media = state.mediaElement;
  if (!media) return;
  media.currentTime = Math.min(Math.max(0, playheadTime() + delta), state.mediaDuration || 0);
  redraw();
}

// The editor's keys when no field has the focus: Space plays or pauses, the arrows move the playhead by
// 1 s (with Shift 10 s), I and O put the selection's start and end at the playhead, Enter exports the
// selection. True when the key was the editor's.
export function handleEditorKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return false;
  const onButton = event.target instanceof Element && event.target.closest('button, a, [role="radio"]');
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (key === ' ' && !onButton) togglePlay();
  else if (key === 'ArrowLeft' || key === 'ArrowRight') movePlayhead((key === 'ArrowLeft' ? -1 : 1) * (event.shiftKey ? 10 : 1));
  else if (key === 'i') {
    state.selectionStart = commitStart(playheadTime(), state.selectionEnd);
    showStart();
    selectionChanged(state.selectionStart);
  } else if (key === 'o') {
    state.selectionEnd = commitEnd(playheadTime(), state.selectionStart, state.mediaDuration);
    showEnd();
    selectionChanged(state.selectionEnd);
  } else if (key === 'Enter' && !onButton) {
    if (!running) exportSelection(mediaTypeOf(state.exportFormat));
  } else return false;
  return true;
}

function nudge(which, step) {
  if (which === 'start') {
    state.selectionStart = nudgeStart(state.selectionStart, step, state.selectionEnd);
    showStart();
    selectionChanged(state.selectionStart);
  } else {
    state.selectionEnd = nudgeEnd(state.selectionEnd, step, state.selectionStart, state.mediaDuration);
    showEnd();
    selectionChanged(state.selectionEnd);
  }
}

// What the canvas may do to the editor.
const canvasEditor = {
  get: () => state,
  set: (fields) => Object.assign(state, fields),
  setView: (view) => Object.assign(state, view),
  seek,
  redraw,
  // The range dragged from the press at time `from` to `to`; the playhead stays where the press put it.
  selectRange(from, to) {
    const range = dragRange(from, to, state.mediaDuration);
    state.selectionStart = range.start;
    state.selectionEnd = range.end;
    showStart();
    showEnd();
    refreshReadouts();
  },
  dragTo(mode, time) {
    if (mode === 'start') {
      state.selectionStart = dragStart(time, state.selectionEnd);
      showStart();
      seek(state.selectionStart);
    } else if (mode === 'end') {
      state.selectionEnd = dragEnd(time, state.selectionStart, state.mediaDuration);
      showEnd();
      seek(state.selectionEnd);
    } else {
      seek(time);
    }
    refreshReadouts();
  },
  exportAudio: () => exportSelection('audio'),
};

// ---- exports ----

function refreshExportButton() {
  const button = byId('exportBtn');
  if (!button) return;
  button.disabled = running === 'export';
  button.innerHTML = labelMarkup(running === 'export' ? t('editorExportBusy') : exportButtonLabel());
}

function chooseFormat(format) {
  state.exportFormat = format;
  for (const button of document.querySelectorAll('[data-export-format]')) {
    button.classList.toggle('active', button.dataset.exportFormat === format);
  }
  refreshExportButton();
  const mass = byId('massCutBtn');
  if (mass && running !== 'mass') mass.textContent = massCutLabel();
}

export async function exportSelection(mediaType) {
  if (state.exportBusy) return;
  state.exportBusy = true;
  running = 'export';
  refreshExportButton();
  clearExportFailure();
  try {
    const typed = state.typedFileName.trim();
    const name = typed || currentCutName();
    const format = state.exportFormat;
    if (typed) {
      let exists = false;
      try {
        exists = (await invoke('check_file_exists', { customName: name, customFormat: format })) === true;
      } catch (error) {
        console.error('Failed to check the file name:', error);
      }
      if (exists) {
        const proceed = await confirmDialog(t('confirmFileExistsTitle'), t('confirmFileExistsText', name, format));
        if (!proceed) return;
      }
    }
    try {
      const saved = await invoke('slice_media', {
        inputPath: state.editorInputPath,
        startTime: state.selectionStart,
        duration: state.selectionEnd - state.selectionStart,
        mediaType,
        volumeScale: null,
        customName: name,
        customFormat: format,
      });
      if (!typed) {
        state.cutCounter += 1;
        const field = byId('fileNameInput');
        if (field) field.placeholder = defaultCutName(state.baseName, state.cutCounter);
      }
      announceSaved(saved);
    } catch (error) {
      showExportFailure('alertSliceFailed', error);
    }
  } finally {
    state.exportBusy = false;
    running = null;
    refreshExportButton();
  }
}

// A failed export or mass cut is told beside the buttons (no alert in the way), the tool's text behind "Details";
// the next export or mass cut clears it.
function refreshExportNotice() {
  const notice = byId('exportNotice');
  if (!notice) return;
  notice.innerHTML = exportNoticeInner();
  notice.hidden = !state.exportFailure;
}

function showExportFailure(key, error) {
  state.exportFailure = { key, failure: failureOf({ code: error?.code, message: errorMessage(error), key: error?.key,
    args: error?.args }), detailsOpen: false };
  refreshExportNotice();
}

function clearExportFailure() {
  if (!state.exportFailure) return;
  state.exportFailure = null;
  refreshExportNotice();
}

function addCut() {
  const start = state.selectionStart;
  const end = state.selectionEnd;
  if (!(end > start)) return;
  if (isListedCut(state.cuts, start, end)) {
    showToast(t('toastAlreadyAdded'));
    return;
  }
  state.nextCutId += 1;
  state.cuts.push({ id: state.nextCutId, start, end });
  showToast(t('toastAdded'));
  refreshCutsList();
  redraw();
}

function removeCut(id) {
  state.cuts = state.cuts.filter((cut) => cut.id !== id);
  refreshCutsList();
  redraw();
}

export async function massCut() {
  if (state.cuts.length === 0 || state.exportBusy) return;
  state.exportBusy = true;
  running = 'mass';
  refreshCutsList();
  clearExportFailure();
  try {
    const saved = await invoke('slice_media_bulk', {
      inputPath: state.editorInputPath,
      cuts: state.cuts.map((cut) => ({ start_time: cut.start, duration: cut.end - cut.start })),
      mediaType: mediaTypeOf(state.exportFormat),
      customName: state.typedFileName.trim() || currentCutName(),
      customFormat: state.exportFormat,
    });
    announceSaved(saved);
    state.cuts = [];
  } catch (error) {
    showExportFailure('alertMassCutFailed', error);
  } finally {
    state.exportBusy = false;
    running = null;
    refreshCutsList();
    redraw();
  }
}

// "Apply to other files…": the cut list, media type and format applied to files chosen in the dialog, each
// file's pieces in a folder of its own within one ZIP (slice_media_bulk_files, a job of the job list); what it
// made, and every file it could not cut with the reason, are told under the list.
export async function applyToOtherFiles() {
  if (state.cuts.length === 0 || state.exportBusy) return;
  let chosen;
  try {
    chosen = await invoke('select_multiple_local_files', {});
  } catch (error) {
    console.error('File selection failed:', error);
    return;
  }
  const inputPaths = (Array.isArray(chosen) ? chosen : []).filter((path) => typeof path === 'string' && path !== '');
  if (inputPaths.length === 0) return;
  state.exportBusy = true;
  running = 'files';
  state.manyFilesRun = null;
  refreshCutsList();
  const customName = state.typedFileName.trim();
  const jobId = newJobId();
  addJob({ id: jobId, kind: 'mass-cut', title: customName || 'Cuts', source: null });
  try {
    const call = invoke('slice_media_bulk_files', {
      inputPaths,
      cuts: state.cuts.map((cut) => ({ start_time: cut.start, duration: cut.end - cut.start })),
      mediaType: mediaTypeOf(state.exportFormat),
      customName: customName || null,
      customFormat: state.exportFormat,
      jobId,
    });
    const reply = await followJob(jobId, call, (value) => (typeof value?.archive === 'string' ? value.archive : null));
    state.manyFilesRun = {
      archive: String(reply?.archive ?? ''),
      total: Number(reply?.total) || inputPaths.length,
      failed: Array.isArray(reply?.failed) ? reply.failed : [],
    };
    const done = state.manyFilesRun.total - state.manyFilesRun.failed.length;
    const name = state.manyFilesRun.archive.split('/').pop();
    showToast(t('editorFilesCut', String(done), String(state.manyFilesRun.total), name));
  } catch (error) {
    // Told under the list, never in an alert; a cancelled job says so in its row.
    if (error?.code !== 'cancelled') state.manyFilesRun = { failure: shownError(error) };
  } finally {
    state.exportBusy = false;
    running = null;
    refreshCutsList();
  }
}

// ---- markup and handlers ----

export function renderEditor() {
  return editorMarkup(running === 'export', running === 'mass', running === 'files');
}

function onEnter(input, commit) {
  input.addEventListener('change', () => commit(input));
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      commit(input);
    }
  });
}

export function bindEditor(root) {
  if (mouse) mouse.abort();
  mouse = new AbortController();
  const canvas = root.querySelector('#waveCanvas');
  if (canvas) {
    // A canvas keeps the options of its first context: the in-memory one is made before anything else asks.
    waveformContext(canvas);
    attachCanvasMouse(canvas, canvasEditor, mouse.signal);
  }

  root.querySelector('#editorBackBtn')?.addEventListener('click', leaveEditor);
  for (const button of root.querySelectorAll('[data-aspect]')) {
    button.addEventListener('click', () => chooseAspect(button.dataset.aspect));
  }
  root.querySelector('#playBtn')?.addEventListener('click', togglePlay);
  root.querySelector('#stopBtn')?.addEventListener('click', stopPlayback);
  root.querySelector('#volumeSlider')?.addEventListener('input', (event) => setVolume(Number(event.target.value)));
  const start = root.querySelector('#startTimeInput');
  if (start) onEnter(start, commitStartField);
  const end = root.querySelector('#endTimeInput');
  if (end) onEnter(end, commitEndField);
  for (const button of root.querySelectorAll('[data-nudge]')) {
    button.addEventListener('click', () => nudge(button.dataset.nudge, Number(button.dataset.step)));
  }
  root.querySelector('#fileNameInput')?.addEventListener('input', (event) => {
    state.typedFileName = event.target.value;
  });
  for (const button of root.querySelectorAll('[data-export-format]')) {
    button.addEventListener('click', () => chooseFormat(button.dataset.exportFormat));
  }
  root.querySelector('#exportBtn')?.addEventListener('click', () => exportSelection(mediaTypeOf(state.exportFormat)));
  root.querySelector('#addCutBtn')?.addEventListener('click', addCut);
  root.querySelector('#exportNotice')?.addEventListener('click', (event) => {
    if (!(event.target instanceof Element) || !event.target.closest('#exportDetailsBtn') || !state.exportFailure) return;
    state.exportFailure.detailsOpen = !state.exportFailure.detailsOpen;
    refreshExportNotice();
    byId('exportDetailsBtn')?.focus();
  });
  root.querySelector('#cutsBox')?.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const remove = target.closest('[data-remove-cut]');
    if (remove) removeCut(Number(remove.dataset.removeCut));
    else if (target.closest('#clearCutsBtn')) removeAllCuts();
    else if (target.closest('#massCutBtn')) massCut();
    else if (target.closest('#applyFilesBtn')) applyToOtherFiles();
    else if (target.closest('#manyFilesShow') && state.manyFilesRun?.archive) {
      invoke('show_file_in_folder', { path: state.manyFilesRun.archive })
        .catch((error) => console.error('Failed to open folder:', error));
    }
  });
  setTimeout(layoutEditor, 25);
}

function removeAllCuts() {
  state.cuts = [];
  refreshCutsList();
  redraw();
}
