// The Options screen: what this build uses (the engine in use, when its updates are checked, what encodes), the
// Engine box, the extension export, the extension notice.
import { state, t } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke } from '../bridge.js';
import { namedEncoders } from '../media_formats.js';
import { engineBox, bindEngineBox, engineInUseHtml } from './engine.js';

const DOWNLOAD_ICON = `<svg class="btn-icon" viewBox="0 0 24 24" width="14" height="14" aria-hidden="true">
  <path d="M12 3v12m0 0l-5-5m5 5l5-5M4 19h16" fill="none" stroke="currentColor" stroke-width="2"
    stroke-linecap="round" stroke-linejoin="round"/></svg>`;

// One line: an icon, its label and its value (HTML, escaped by the caller).
function statement(icon, labelKey, valueHtml, id) {
  return `<div class="options-row" id="${id}"><span class="options-icon" aria-hidden="true">${icon}</span>
    <span class="options-label">${escapeHtml(t(labelKey))}</span>
    <b class="options-value">${valueHtml}</b></div>`;
}

// FFmpeg encodes conversions with its own default encoder for each format; cuts and ranges use the encoders
// of the media table's settings.
function encodingValue(status) {
  if (!status) return t('loaderCheckingStatus');
  const ffmpeg = status.ffmpeg;
  return ffmpeg?.version ? t('optionsEncodingValue', ffmpeg.version) : t('engineMissing');
}

// "MP3: libmp3lame, WEBM: libvpx-vp9 / libopus": format and encoder names, never translated.
function cutEncodersHtml() {
  const text = namedEncoders().map(([label, encoders]) => `${label}: ${encoders.join(' / ')}`).join(', ');
  return `<span translate="no">${escapeHtml(text)}</span>`;
}

export function optionsScreen() {
  const status = state.engineStatus;
  return `
    <div class="options-box">
      <div class="options-title">${escapeHtml(t('optionsTitle'))}</div>
      ${statement('🛠️', 'optionsEngine', status ? engineInUseHtml(status) : escapeHtml(t('loaderCheckingStatus')),
    'optionsEngineLine')}
      ${statement('🔄', 'optionsUpdates', escapeHtml(t('optionsUpdatesAtStart')), 'optionsUpdatesLine')}
      ${statement('🎞️', 'optionsEncoding', escapeHtml(encodingValue(status)), 'optionsEncodingLine')}
      ${statement('✂️', 'optionsCutEncoders', cutEncodersHtml(), 'optionsCutEncodersLine')}
    </div>
    ${engineBox()}
    <button type="button" id="exportExtBtn" class="export-btn">${DOWNLOAD_ICON}<span>${escapeHtml(t('optionsExportBtn'))}</span></button>
    <div class="notice-card" id="extNotice">
      <div class="notice-icon">⚠️</div>
      <div>
        <div class="notice-title">${escapeHtml(t('extNoticeTitle'))}</div>
        <div class="notice-text">${t('extNoticeText')}</div>
      </div>
    </div>`;
}

export function bindOptionsScreen(root) {
  bindEngineBox(root);
  root.querySelector('#exportExtBtn')?.addEventListener('click', () => {
    invoke('open_chrome_extension_folder', {})
      .catch((error) => console.error('Failed to open Chrome Extension folder:', error));
  });
}
