// Markup of the editor screen: header, preview box, waveform box, controls, file row, cuts list, help.
import { state } from './editor_state.js';
import { t } from '../core.js';
import { escapeHtml, labelMarkup } from '../util.js';
import { failureOf } from '../jobs/store.js';
import { failureText } from '../jobs/failure_text.js';
import { formatTime, defaultCutName, exportFormats, mediaTypeOf } from './time.js';

export function exportButtonLabel() {
  return t(mediaTypeOf(state.exportFormat) === 'video' ? 'cutterExportVideo' : 'cutterExportAudio');
}

export function massCutLabel() {
  const archive = t(mediaTypeOf(state.exportFormat) === 'video' ? 'massCutVideoZip' : 'massCutAudioZip');
  // The button carries one gift: catalogue texts that already start with it are not prefixed again.
  const label = t('editorMassCutBtn');
  return `${label.startsWith('🎁') ? label : `🎁 ${label}`} (${archive})`;
}

// The waveform slider's value in words: where the playhead is and what is selected.
export function waveformValueText(position) {
  return t('editorWaveformPosition', formatTime(position), formatTime(state.mediaDuration || 0),
    formatTime(state.selectionStart), formatTime(state.selectionEnd));
}

export function currentCutName() {
  return defaultCutName(state.baseName, state.cutCounter);
}

function header() {
  const aspect = state.isVideo
    ? `<div class="aspect-picker">${['16:9', '9:16'].map((a) => `
        <button type="button" class="aspect-btn${state.aspect === a ? ' active' : ''}" data-aspect="${a}">${a}</button>`).join('')}
      </div>`
    : '';
  return `
    <div class="editor-header">
      <div class="editor-title">${escapeHtml(t(state.isVideo ? 'editorHeaderVideo' : 'editorHeaderAudio'))}</div>
      ${aspect}
      <button type="button" id="editorBackBtn" class="editor-back">${labelMarkup(t('editorBackBtn'))}</button>
    </div>`;
}

function timeBox(which) {
  const label = t(which === 'start' ? 'editorStartTimeLabel' : 'editorEndTimeLabel');
  const value = which === 'start' ? state.selectionStart : state.selectionEnd;
  // Named by what they do ("Start Time: 1 s earlier"); the arrows are only drawn.
  const nudge = (step, text, title) => {
    const name = t(step < 0 ? 'editorNudgeEarlier' : 'editorNudgeLater', label, String(Math.abs(step)));
    return `<button type="button" class="nudge-btn" data-nudge="${which}" data-step="${step}" title="${title}"
      aria-label="${escapeHtml(name)}"><span aria-hidden="true">${text}</span></button>`;
  };
  return `
    <div class="time-box">
      <div class="time-label">${escapeHtml(label)}</div>
      <div class="time-ctrl">
        ${nudge(-1, '◀◀', '-1s')}${nudge(-0.1, '◀', '-0.1s')}
        <input type="text" id="${which}TimeInput" class="time-input" value="${escapeHtml(formatTime(value))}"
          spellcheck="false" autocomplete="off" aria-label="${escapeHtml(label)}">
        ${nudge(0.1, '▶', '+0.1s')}${nudge(1, '▶▶', '+1s')}
      </div>
    </div>`;
}

function controls() {
  const percent = Math.round(state.volume * 100);
  return `
    <div class="controls-row">
      <div class="transport">
        <button type="button" id="playBtn" class="transport-btn" title="${escapeHtml(t('editorPlayPause'))}"
          aria-label="${escapeHtml(t('editorPlayPause'))}" aria-pressed="${state.playing}"><span aria-hidden="true">${
  state.playing ? '⏸' : '▶'}</span></button>
        <button type="button" id="stopBtn" class="transport-btn" title="${escapeHtml(t('editorStop'))}"
          aria-label="${escapeHtml(t('editorStop'))}"><span aria-hidden="true">⏹</span></button>
        <div class="volume">
          <span class="volume-icon" aria-hidden="true">🔊</span>
          <input type="range" id="volumeSlider" min="0" max="200" value="${percent}"
            aria-label="${escapeHtml(t('editorVolume'))}" aria-valuetext="${percent}%">
          <span id="volumeValue" class="volume-value">${percent}%</span>
        </div>
      </div>
      ${timeBox('start')}
      ${timeBox('end')}
      <div class="readouts">
        <div class="readout" role="group" aria-labelledby="currentTimeLabel currentTime">
          <span class="readout-label" id="currentTimeLabel">${escapeHtml(t('editorCurrentLabel'))}</span>
          <span id="currentTime" class="readout-current">0.00s</span></div>
        <div class="readout" role="group" aria-labelledby="selectionDurationLabel selectionDuration">
          <span class="readout-label" id="selectionDurationLabel">${escapeHtml(t('editorDurationLabel'))}</span>
          <span id="selectionDuration" class="readout-value">${escapeHtml(formatTime(state.selectionEnd - state.selectionStart))}</span></div>
      </div>
    </div>`;
}

// The inline notice that the preview cannot play the medium; the editor's other parts keep working.
export function playbackNoticeInner() {
  const failure = state.playbackFailure;
  if (!failure) return '';
  const detail = failure.detail ? ` <span class="playback-detail">${escapeHtml(failure.detail)}</span>` : '';
  return `${escapeHtml(t('editorPlaybackUnavailable'))}${detail}`;
}

// The inline notice of a failed export or mass cut: why (the failure's meaningful line, in the page's language),
// and the tool's whole text only behind "Details".
export function exportNoticeInner() {
  const notice = state.exportFailure;
  if (!notice) return '';
  const details = notice.detailsOpen ? `<pre class="export-details">${escapeHtml(notice.failure.message)}</pre>` : '';
  return `
    <span class="export-reason">${escapeHtml(t(notice.key, failureText(notice.failure).text))}</span>
    <button type="button" class="job-link" id="exportDetailsBtn" aria-expanded="${notice.detailsOpen}">${
  escapeHtml(t('jobDetails'))}</button>
    ${details}`;
}

function fileRow() {
  const formats = exportFormats(state.isVideo).map(([label, value]) => `
    <button type="button" class="export-format${state.exportFormat === value ? ' active' : ''}" data-export-format="${value}"
      role="radio" aria-checked="${state.exportFormat === value}">${label}</button>`).join('');
  return `
    <div class="file-row">
      <label class="file-label" for="fileNameInput">${escapeHtml(t('editorFileNameLabel'))}</label>
      <input type="text" id="fileNameInput" class="file-input" value="${escapeHtml(state.typedFileName)}"
        placeholder="${escapeHtml(currentCutName())}" spellcheck="false" autocomplete="off">
      <span class="file-label">${escapeHtml(t('editorFormatLabel'))}</span>
      <div class="export-formats" role="radiogroup" aria-label="${escapeHtml(t('editorFormatLabel'))}">${formats}</div>
    </div>`;
}

function fileNameOf(path) {
  return String(path ?? '').split('/').filter((part) => part !== '').pop() ?? String(path ?? '');
}

// What the last "Apply to other files" made: the archive with Show in folder, and each file that could not be
// cut with its failure explained; or why nothing could be cut.
export function manyFilesInner() {
  const run = state.manyFilesRun;
  if (!run) return '';
  if (run.failure) {
    return `<div class="many-files-error">${escapeHtml(t('editorFilesFailed', run.failure))}</div>`;
  }
  const failed = Array.isArray(run.failed) ? run.failed : [];
  const done = Math.max(0, Number(run.total) - failed.length);
  const items = failed.map((entry) => {
    const failure = failureOf({ code: entry.code, message: entry.error, line: entry.line, key: entry.key, args: entry.args });
    const { text } = failureText(failure, typeof entry.reason === 'string' ? entry.reason : null);
    return `
      <li class="result-failure">
        <span class="result-failure-input" title="${escapeHtml(entry.input)}">${escapeHtml(fileNameOf(entry.input))}</span>
        <span class="result-failure-text">${escapeHtml(text)}</span>
      </li>`;
  }).join('');
  const failures = items
    ? `<div class="result-path-label">${escapeHtml(t('resultFailedLabel'))}</div><ul class="result-failures" id="manyFilesFailed">${items}</ul>`
    : '';
  return `
    <div class="many-files-head">
      <span class="many-files-text" id="manyFilesText" title="${escapeHtml(run.archive)}">${
  escapeHtml(t('editorFilesCut', String(done), String(run.total), fileNameOf(run.archive)))}</span>
      <button type="button" id="manyFilesShow" class="clear-cuts" aria-label="${escapeHtml(t('editorFilesShow'))}">${
  escapeHtml(t('jobShowInFolder'))}</button>
    </div>
    ${failures}`;
}

// The inside of the cuts box; empty while there is no cut.
export function cutsBoxInner(massBusy, filesBusy = false) {
  if (state.cuts.length === 0) return '';
  const tags = state.cuts.map((cut, i) => `
    <span class="cut-tag">#${i + 1}: ${escapeHtml(formatTime(cut.start))} - ${escapeHtml(formatTime(cut.end))}
      <button type="button" class="cut-remove" data-remove-cut="${cut.id}"
        aria-label="${escapeHtml(t('editorRemoveCut', String(i + 1)))}"><span aria-hidden="true">✕</span></button></span>`)
    .join('');
  return `
    <div class="cuts-head">
      <span class="cuts-title" id="cutsTitle">${escapeHtml(t('editorCutsTitle'))} (${state.cuts.length})</span>
      <button type="button" id="clearCutsBtn" class="clear-cuts">${escapeHtml(t('editorClearAllBtn'))}</button>
    </div>
    <div class="cuts-list" id="cutsList">${tags}</div>
    <button type="button" id="massCutBtn" class="mass-cut-btn" ${massBusy || filesBusy ? 'disabled' : ''}>${
  escapeHtml(massBusy ? t('editorMassCutBusy') : massCutLabel())}</button>
    <button type="button" id="applyFilesBtn" class="mass-cut-btn apply-files-btn" ${massBusy || filesBusy ? 'disabled' : ''}>${
  labelMarkup(filesBusy ? t('editorApplyBusy') : t('editorApplyToFilesBtn'))}</button>
    <section class="many-files" id="manyFilesResult" role="status" aria-label="${escapeHtml(t('editorFilesResultLabel'))}"${
  state.manyFilesRun ? '' : ' hidden'}>${manyFilesInner()}</section>`;
}

function help() {
  const rows = [
    ['editorHelpLmb', 'editorInstructionLmb'], ['editorHelpRmb', 'editorInstructionRmb'],
    ['editorHelpWheel', 'editorInstructionWheel'], ['editorHelpDrag', 'editorInstructionDrag'],
  ];
  return `<div class="help-grid">${rows.map(([label, key]) => `
    <div class="help-item"><b>${escapeHtml(t(label))}</b> ${escapeHtml(t(key))}</div>`).join('')}</div>`;
}

export function editorMarkup(exportBusy, massBusy, filesBusy = false) {
  const layout = state.isVideo ? (state.aspect === '9:16' ? 'layout-side' : 'layout-top') : 'layout-audio';
  return `
    <div class="editor ${layout}" id="editor">
      ${header()}
      <div class="editor-body">
        ${state.isVideo ? '<div class="preview-box" id="previewBox"></div>' : ''}
        <div class="editor-column">
          <div class="wave-box" id="waveBox"><canvas id="waveCanvas" class="wave-canvas" data-own-menu tabindex="0"
            role="slider" aria-label="${escapeHtml(t('editorWaveform'))}" aria-valuemin="0"
            aria-valuemax="${Math.round(state.mediaDuration || 0)}" aria-valuenow="0"
            aria-valuetext="${escapeHtml(waveformValueText(0))}"></canvas></div>
          ${controls()}
          <div class="playback-notice" id="playbackNotice" role="status"${state.playbackFailure ? '' : ' hidden'}>${
  playbackNoticeInner()}</div>
          ${fileRow()}
          <div class="export-row">
            <button type="button" id="exportBtn" class="export-main" ${exportBusy ? 'disabled' : ''}>${
  labelMarkup(exportBusy ? t('editorExportBusy') : exportButtonLabel())}</button>
            <button type="button" id="addCutBtn" class="add-cut-btn">${labelMarkup(t('editorAddCutsListBtn'))}</button>
          </div>
          <div class="export-notice" id="exportNotice" role="alert"${state.exportFailure ? '' : ' hidden'}>${
  exportNoticeInner()}</div>
          <div class="cuts-box" id="cutsBox"${state.cuts.length === 0 ? ' hidden' : ''}>${cutsBoxInner(massBusy, filesBusy)}</div>
          ${help()}
        </div>
      </div>
    </div>`;
}
