// The notice under the tabs when the host found the settings file damaged and set it aside.
import { state, t } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke } from '../bridge.js';

// Asks the host once at start-up where it set a damaged settings file aside, if it did.
export async function loadSettingsNotices() {
  try {
    const notices = await invoke('get_settings_notices', {});
    const last = Array.isArray(notices) ? notices[notices.length - 1] : null;
    state.settingsSetAside = typeof last?.file === 'string' ? last.file : '';
  } catch (error) {
    console.error('Failed to read the settings notices:', error);
  }
}

// Nothing while the settings file was read as it is.
export function settingsNotice() {
  if (!state.settingsSetAside) return '';
  return `
    <div class="engine-notice" id="settingsNotice" role="status">
      <span class="engine-notice-icon" aria-hidden="true">⚠️</span>
      <div class="engine-notice-text">${escapeHtml(t('settingsSetAside', state.settingsSetAside))}</div>
    </div>`;
}
