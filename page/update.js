// The application update check: reads the latest release of the release repository and offers it.
import { isNewerVersion } from './version.js';
import { t, shownError } from './core.js';

export const RELEASE_REPOSITORY = 'Vantorix-Releases';
export const LINUX_ASSET_SUFFIX = '-linux-x86_64.tar.gz';

export function releaseMetadataUrl(apiHost, owner) {
  return `${String(apiHost).replace(/\/+$/, '')}/repos/${encodeURIComponent(owner)}/${RELEASE_REPOSITORY}/releases/latest`;
}

export function updateQuestion(version) {
  return t('updateQuestion', version);
}

// Runs the check once; its texts are in the page's current language. `env` supplies everything outside this module:
//   settings {apiHost, releaseOwner, website, version} (version: the running application's, from the host),
//   fetch, confirm(title, text) -> Promise<bool>, alert(text), openUrl(url), invoke(cmd, args), showLoader(text), hideLoader().
// Resolves with what happened, for the caller's log and for tests.
export async function checkForUpdate(env) {
  try {
    const { apiHost, releaseOwner, website, version } = env.settings;
    // Without the host's version every release would look newer.
    if (typeof version !== 'string' || version === '') throw new Error('the host reported no version');
    const response = await env.fetch(releaseMetadataUrl(apiHost, releaseOwner));
    if (response.status < 200 || response.status > 299) return 'no-release';
    const release = await response.json();
    if (!release || typeof release.tag_name !== 'string') throw new Error('release has no tag_name');
    const latest = release.tag_name.replace(/^v/, '');
    const current = version.replace(/^v/, '');
    if (!isNewerVersion(latest, current)) return 'current';
    if (!(await env.confirm(t('updateAvailableTitle'), updateQuestion(latest)))) return 'declined';
    const assets = Array.isArray(release.assets) ? release.assets : [];
    const asset = assets.find((a) => a && typeof a.name === 'string' && a.name.endsWith(LINUX_ASSET_SUFFIX));
    if (asset && typeof asset.browser_download_url === 'string' && asset.browser_download_url !== '') {
      env.showLoader(t('loaderDownloadingUpdate'));
      try {
        await env.invoke('perform_self_update', { downloadUrl: asset.browser_download_url });
        return 'updating';
      } catch (error) {
        env.hideLoader();
        env.alert(t('updateFailed', shownError(error)));
        return 'update-failed';
      }
    }
    env.alert(t('updateNoPackage'));
    await env.openUrl(website);
    return 'website';
  } catch (error) {
    console.error('Failed to check for updates:', error);
    return 'failed';
  }
}
