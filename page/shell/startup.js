// The start-up sequence: language, stream port, window size, download folder, the damaged-settings
// notice, engine update behind the loader, then the panel, the extension listener and the update check.
import { state, t, render } from '../core.js';
import { invoke, listen, openUrl } from '../bridge.js';
import { isLanguage } from '../i18n/index.js';
import { LANGUAGE_KEY, tellHostLanguage } from '../screens/main_panel.js';
import { listenFinishedJobs } from '../screens/recent.js';
import { listenClipboardOffers } from '../jobs/saved_notice.js';
import { restoreMainWindow } from './window.js';
import { listenNativeDrop } from './drop.js';
import { listenOpenedFiles } from './open_files.js';
import { handleExtensionUrls } from '../screens/actions.js';
import { confirmDialog } from './confirm_dialog.js';
import { checkForUpdate } from '../update.js';
import { updateEngine } from '../screens/engine.js';
import { loadSettingsNotices } from '../screens/settings_notice.js';
import { loadDownloadFolder } from '../screens/destination.js';
import { loadKeptJobs, listenResumedJobs } from '../jobs/kept_jobs.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The application's version, where the release metadata lives and which site to open: the host
// serves its settings.
async function pageSettings() {
  const response = await fetch('/page-settings.json', { credentials: 'same-origin' });
  if (!response.ok) throw new Error(`page settings unavailable (${response.status})`);
  const settings = await response.json();
  return {
    apiHost: settings.apiHost,
    releaseOwner: settings.releaseOwner,
    website: settings.website,
    version: settings.version,
  };
}

export async function runUpdateCheck() {
  let settings;
  try {
    settings = await pageSettings();
  } catch (error) {
    console.error('Failed to check for updates:', error);
    return 'failed';
  }
  return checkForUpdate({
    settings,
    fetch: (url) => fetch(url, { headers: { Accept: 'application/vnd.github+json' }, credentials: 'omit' }),
    confirm: confirmDialog,
    alert: (text) => window.alert(text),
    openUrl,
    invoke,
    showLoader: (text) => {
      state.loaderText = text;
      state.loaderVisible = true;
      render();
    },
    hideLoader: () => {
      state.loaderVisible = false;
      render();
    },
  });
}

export async function startup() {
  try {
    const stored = localStorage.getItem(LANGUAGE_KEY);
    if (isLanguage(stored)) state.language = stored;
  } catch (error) {
    console.error('Failed to read the stored language:', error);
  }
  state.loaderText = t('loaderCheckingStatus');
  tellHostLanguage();

  try {
    const { version } = await pageSettings();
    if (typeof version === 'string') state.appVersion = version;
  } catch (error) {
    console.error('Failed to read the page settings:', error);
  }

  try {
    state.streamPort = Number(await invoke('get_stream_port', {})) || 0;
  } catch (error) {
    console.error('Failed to get stream port:', error);
  }

  await restoreMainWindow();
  listenNativeDrop().catch(() => {});
  listenOpenedFiles();

  render();

  await loadDownloadFolder();
  await loadSettingsNotices();
  listenResumedJobs();
  await loadKeptJobs();

  state.loaderText = t('loaderUpdatingEngine');
  render();
  await updateEngine();

  await sleep(1000);
  state.loaderVisible = false;
  render();

  listen('ext-urls-received', handleExtensionUrls);
  listenFinishedJobs();
  listenClipboardOffers();
  // The outcome is left on the document for whoever watches the page (tests, diagnostics).
  runUpdateCheck().then((outcome) => {
    document.documentElement.dataset.updateCheck = outcome;
  });
}
