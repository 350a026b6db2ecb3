// The main panel: Recent, theme and language header, tab bar, the active tab's screen, the error line, the job list.
import { state, t, render, clearError, hostErrorText } from '../core.js';
import { escapeHtml, labelMarkup } from '../util.js';
import { LANGUAGES, LANGUAGE_NAMES, isLanguage } from '../i18n/index.js';
import { appWindow, invoke, localMediaUrl } from '../bridge.js';
import { convertScreen, bindConvertScreen, cancelButton, bindCancelButton } from './convert.js';
import { optionsScreen, bindOptionsScreen } from './options.js';
import { recentScreen, bindRecentScreen, loadHistory } from './recent.js';
import { engineNotice, bindEngineNotice, loadEngineBox } from './engine.js';
import { settingsNotice } from './settings_notice.js';
import { resumedNotice, bindResumedNotice } from '../jobs/kept_jobs.js';
import { destinationBox, bindDestinationBox } from './destination.js';
import { runMainAction, refreshMainButton } from './actions.js';
import { renderCutterTab, bindCutterTab } from '../cutter/index.js';
import { restoreMainWindow } from '../shell/window.js';
import { showToast } from '../shell/toast.js';
import { confirmDialog } from '../shell/confirm_dialog.js';
import { isValidLink, isMediaPath, formatArgument, defaultFormat } from '../media.js';
import { jobListMarkup, bindJobList } from '../jobs/list.js';
import { jobById } from '../jobs/store.js';
import { failureText } from '../jobs/failure_text.js';

export const LANGUAGE_KEY = 'plenatrix_lang';

// The host writes its desktop notices in the page's language.
export function tellHostLanguage() {
  invoke('set_page_language', { language: state.language })
    .catch((error) => console.error('Failed to tell the host the language:', error));
}

// What the cutter modules may use of the shell.
export const cutterView = {
  state, t, render, invoke, appWindow, localMediaUrl,
  destinationBox, bindDestinationBox, cancelButton, bindCancelButton,
  refreshMainButton, runMainAction: () => runMainAction(cutterView),
  restoreMainWindow, showToast, confirmDialog, isValidLink, isMediaPath, formatArgument,
};

const THEMES = [['dark', 'themeDark'], ['light', 'themeLight'], ['neon', 'themeNeon']];
const TABS = [['single', 'convertTab'], ['batch', 'batchTab'], ['extension', 'optionsTab'], ['cutter', 'cutterTab']];

function headerRow() {
  const themes = THEMES.map(([theme, key]) => `
    <button type="button" class="theme-btn theme-dot-${theme}${state.theme === theme ? ' active' : ''}"
      data-theme="${theme}" title="${escapeHtml(t(key))}" aria-label="${escapeHtml(t(key))}"
      aria-pressed="${state.theme === theme}"></button>`).join('');
  const options = LANGUAGES.map((code) =>
    `<option value="${code}"${state.language === code ? ' selected' : ''}>${escapeHtml(LANGUAGE_NAMES[code])}</option>`).join('');
  return `
    <div class="header-row">
      <div class="header-side">
        <button type="button" id="recentBtn" class="recent-open${state.activeTab === 'recent' ? ' active' : ''}"
          aria-pressed="${state.activeTab === 'recent'}" ${state.busy ? 'disabled' : ''}>${labelMarkup(t('recentTab'))}</button>
      </div>
      <div class="theme-switcher">${themes}</div>
      <div class="header-side header-right">
        <select id="languageSelect" class="language-select" aria-label="${escapeHtml(t('languageLabel'))}">${options}</select>
      </div>
    </div>`;
}

// The tab bar is a tab list: the active tab is selected and labels the screen under it (Recent is no tab).
function tabBar() {
  const buttons = TABS.map(([tab, key]) => `
    <button type="button" id="${key}" class="tab-btn${state.activeTab === tab ? ' active' : ''}" data-tab="${tab}"
      role="tab" aria-selected="${state.activeTab === tab}" aria-controls="tabScreen">${labelMarkup(t(key))}</button>`)
    .join('');
  return `<div class="tab-bar" role="tablist">${buttons}</div>`;
}

function tabScreenLabel() {
  const active = TABS.find(([tab]) => tab === state.activeTab);
  return active ? ` role="tabpanel" aria-labelledby="${active[1]}"` : '';
}

function errorLine() {
  const failed = state.errorJobId ? jobById(state.errorJobId) : null;
  let text;
  if (state.errorKey) text = t(state.errorKey);
  else if (failed?.error) text = failureText(failed.error, failed.reason).text;
  else text = hostErrorText({ text: state.errorText, key: state.errorHostKey, args: state.errorArgs });
  if (!text) return '';
  return `<div id="errorLine" class="error-line">${escapeHtml(t('errorLine', text))}</div>`;
}

function tabScreen() {
  if (state.activeTab === 'extension') return optionsScreen();
  if (state.activeTab === 'recent') return recentScreen();
  if (state.activeTab === 'cutter') return renderCutterTab(cutterView);
  return convertScreen();
}

export function mainPanelMarkup() {
  return `${headerRow()}${tabBar()}${settingsNotice()}${resumedNotice()}${engineNotice()}<div class="tab-screen" id="tabScreen"${tabScreenLabel()}>${
    tabScreen()}</div>${errorLine()}${
    jobListMarkup()}`;
}

// Shows another tab with an empty input, as a click on its button does.
export function switchTab(tab) {
  state.activeTab = tab;
  state.inputText = '';
  clearError();
  if (tab === 'cutter') {
    state.mediaKind = 'audio';
    state.outputFormat = defaultFormat('audio');
  }
  render();
  if (tab === 'extension') loadEngineBox();
  if (tab === 'recent') loadHistory();
  restoreMainWindow().then(() => appWindow.center()).catch((error) => console.error('Failed to center window:', error));
}

export function bindMainPanel(root) {
  for (const button of root.querySelectorAll('[data-theme]')) {
    button.addEventListener('click', () => {
      state.theme = button.dataset.theme;
      render();
    });
  }
  root.querySelector('#languageSelect')?.addEventListener('change', (event) => {
    const code = event.target.value;
    if (!isLanguage(code)) return;
    state.language = code;
    try {
      localStorage.setItem(LANGUAGE_KEY, code);
    } catch (error) {
      console.error('Failed to store the language:', error);
    }
    tellHostLanguage();
    render();
  });
  for (const button of root.querySelectorAll('[data-tab]')) {
    button.addEventListener('click', () => switchTab(button.dataset.tab));
  }
  root.querySelector('#recentBtn')?.addEventListener('click', () => {
    if (!state.busy) switchTab('recent');
  });
  bindEngineNotice(root);
  bindJobList(root);
  bindResumedNotice(root);
  if (state.activeTab === 'extension') bindOptionsScreen(root);
  else if (state.activeTab === 'recent') bindRecentScreen(root);
  else if (state.activeTab === 'cutter') bindCutterTab(root, cutterView);
  else bindConvertScreen(root, cutterView);
}
