// The Options screen: fixed statements, the Engine box, the Downloads box, the extension export, the extension
// notice.
import { state, t } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke } from '../bridge.js';
import { engineBox, bindEngineBox } from './engine.js';
import { downloadChoicesBox, bindDownloadChoices } from './download_choices.js';

const DOWNLOAD_ICON = `<svg class="btn-icon" viewBox="0 0 24 24" width="14" height="14" aria-hidden="true">
  <path d="M12 3v12m0 0l-5-5m5 5l5-5M4 19h16" fill="none" stroke="currentColor" stroke-width="2"
    stroke-linecap="round" stroke-linejoin="round"/></svg>`;

function statement(icon, labelKey, value) {
  return `<div class="options-row"><span class="options-icon">${icon}</span>
    <span class="options-label">${escapeHtml(t(labelKey))}</span>
    <b class="options-value">${escapeHtml(value)}</b></div>`;
}

export function optionsScreen() {
  return `
    <div class="options-box">
      <div class="options-title">${escapeHtml(t('optionsTitle'))}</div>
      ${statement('💎', 'optionsQuality', t('optionsHigh'))}
      ${statement('⚡', 'optionsHardware', t('optionsEnabled'))}
      ${statement('🔄', 'optionsUpdate', t('optionsActive'))}
      ${statement('🛠️', 'optionsEngine', `Vozadud Aradu Duzu v${state.appVersion}`)}
    </div>
    ${engineBox()}
    ${downloadChoicesBox()}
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
  bindDownloadChoices(root);
  root.querySelector('#exportExtBtn')?.addEventListener('click', () => {
    invoke('open_chrome_extension_folder', {})
      .catch((error) => console.error('Failed to open Chrome Extension folder:', error));
  });
}
