// The engine on the page: the notice when its update failed, the Options screen's Engine box and the
// browser-cookies choice (the channel and speed limit in engine_choices.js), and running the update again behind
// the loader.
import { state, t, render } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke } from '../bridge.js';
import { channelRow, speedLimitRow, loadEngineChoices, bindEngineChoices } from './engine_choices.js';
import { loadDownloadChoices } from './download_choices.js';

// The browsers yt-dlp can read cookies from, as the host names them, with their display names.
export const COOKIE_BROWSERS = [
  ['firefox', 'Firefox'], ['chromium', 'Chromium'], ['chrome', 'Chrome'], ['brave', 'Brave'],
  ['edge', 'Edge'], ['opera', 'Opera'], ['vivaldi', 'Vivaldi'],
];

const TOOL_ROWS = [['ytdlp', 'yt-dlp'], ['ffmpeg', 'FFmpeg'], ['ffprobe', 'FFprobe'], ['aria2c', 'aria2c']];

// The gist of a failed update as a catalogue key and its values: refused by the release service (with its
// HTTP status), no connection, or anything else.
export function updateFailureGist(error) {
  const message = String(error?.message ?? error ?? '');
  const status = /(?:error|HTTP):? (\d{3})\b/.exec(message);
  if (status) return ['engineGistRefused', status[1]];
  if (error?.code === 'network') return ['engineGistOffline'];
  return ['engineGistOther'];
}

// What is in use after a failed update, from get_engine_status, as a catalogue key and its values.
export function engineInUse(status) {
  const ytdlp = status?.ytdlp;
  if (ytdlp && ytdlp.ok && ytdlp.version) return ['engineUsing', ytdlp.version];
  return ['engineNone'];
}

async function readStatus() {
  try {
    state.engineStatus = await invoke('get_engine_status', {});
  } catch (error) {
    console.error('Failed to read the engine status:', error);
  }
  return state.engineStatus;
}

// Runs update_ytdlp_binary; a failure leaves the notice (gist and what is in use) on state.engineNotice.
// After a success the status is read again only when asked (the Options screen reads it when shown).
export async function updateEngine({ refreshStatus = false } = {}) {
  try {
    const result = await invoke('update_ytdlp_binary', {});
    state.engineNotice = null;
    state.engineStatus = null;
    if (refreshStatus) await readStatus();
    return { ok: true, result };
  } catch (error) {
    console.error('Failed to update yt-dlp:', error);
    const status = await readStatus();
    state.engineNotice = { gist: updateFailureGist(error), inUse: engineInUse(status), error };
    return { ok: false, error };
  }
}

async function updateBehindLoader() {
  state.loaderText = t('loaderUpdatingEngine');
  state.loaderVisible = true;
  render();
  const outcome = await updateEngine({ refreshStatus: state.activeTab === 'extension' });
  state.loaderVisible = false;
  render();
  return outcome;
}

// The notice under the tabs; nothing when the last update went well.
export function engineNotice() {
  const notice = state.engineNotice;
  if (!notice) return '';
  return `
    <div class="engine-notice" id="engineNotice" role="status">
      <span class="engine-notice-icon" aria-hidden="true">⚠️</span>
      <div class="engine-notice-text">
        <div>${escapeHtml(t('engineUpdateFailed', t(...notice.gist)))}</div>
        <div>${escapeHtml(t(...notice.inUse))}</div>
      </div>
      <button type="button" id="engineRetryBtn" class="engine-btn">${escapeHtml(t('engineRetry'))}</button>
    </div>`;
}

export function bindEngineNotice(root) {
  root.querySelector('#engineRetryBtn')?.addEventListener('click', () => {
    updateBehindLoader();
  });
}

function toolRow(label, tool) {
  const found = tool && tool.path;
  const source = !found ? '' : tool.source === 'system' ? t('engineSourceSystem') : t('engineSourceToolFolder');
  const warning = !tool?.ok;
  const version = found ? (tool.version ?? '?') : t('engineMissing');
  const title = found ? tool.path : '';
  return `<div class="options-row engine-row${warning ? ' engine-warning' : ''}" title="${escapeHtml(title)}">
    <span class="engine-mark" aria-hidden="true">${warning ? '⚠️' : '✓'}</span>
    <span class="options-label">${escapeHtml(label)}</span>
    <span class="engine-source">${escapeHtml(source)}</span>
    <b class="options-value">${escapeHtml(version)}${warning && tool?.version ? ` (${escapeHtml(t('engineTooOld'))})` : ''}</b></div>`;
}

function cookiesRow() {
  const [browser, ...rest] = String(state.cookiesBrowser ?? '').split(':');
  const profile = rest.join(':');
  const options = [['', t('cookiesNone')], ...COOKIE_BROWSERS].map(([value, label]) =>
    `<option value="${value}"${value === browser ? ' selected' : ''}>${escapeHtml(label)}</option>`).join('');
  return `
    <div class="options-row cookies-row">
      <label class="options-label" for="cookiesBrowser">${escapeHtml(t('cookiesLabel'))}</label>
      <select id="cookiesBrowser" class="engine-select">${options}</select>
    </div>
    <input type="text" id="cookiesProfile" class="engine-profile" value="${escapeHtml(profile)}"
      placeholder="${escapeHtml(t('cookiesProfile'))}" aria-label="${escapeHtml(t('cookiesProfile'))}"
      ${browser ? '' : 'disabled'}>`;
}

// The Engine box of the Options screen: the five tools as they are, the check button, the channel, the cookies
// choice and the speed limit.
export function engineBox() {
  const status = state.engineStatus;
  const rows = status
    ? [...TOOL_ROWS.map(([key, label]) => toolRow(label, status[key])),
      toolRow(status.jsRuntime?.name ? `${t('engineJsRuntime')} (${status.jsRuntime.name})` : t('engineJsRuntime'),
        status.jsRuntime)].join('')
    : `<div class="options-row">${escapeHtml(t('loaderCheckingStatus'))}</div>`;
  return `
    <div class="engine-box" id="engineBox">
      <div class="options-title">${escapeHtml(t('engineBoxTitle'))}</div>
      ${rows}
      <button type="button" id="engineCheckBtn" class="engine-btn engine-check">${escapeHtml(t('engineCheckBtn'))}</button>
      ${channelRow()}
      ${cookiesRow()}
      ${speedLimitRow()}
    </div>`;
}

async function saveCookies(root) {
  const browser = root.querySelector('#cookiesBrowser')?.value ?? '';
  const profile = (root.querySelector('#cookiesProfile')?.value ?? '').trim();
  const value = browser ? (profile ? `${browser}:${profile}` : browser) : null;
  try {
    state.cookiesBrowser = (await invoke('set_cookies_browser', { value })) ?? '';
  } catch (error) {
    console.error('Failed to save the cookies choice:', error);
  }
  render();
}

let loading = false;

// Fills the box once per visit of the Options screen: the tools' status and the stored choices (the Downloads
// box's too).
export async function loadEngineBox() {
  if (loading) return;
  loading = true;
  try {
    await readStatus();
    try {
      state.cookiesBrowser = (await invoke('get_cookies_browser', {})) ?? '';
    } catch (error) {
      console.error('Failed to read the cookies choice:', error);
    }
    await loadEngineChoices();
    // The Engine box shows its choices before the Downloads box has read its own.
    render();
    await loadDownloadChoices();
  } finally {
    loading = false;
  }
  render();
}

export function bindEngineBox(root) {
  root.querySelector('#engineCheckBtn')?.addEventListener('click', () => {
    updateBehindLoader();
  });
  root.querySelector('#cookiesBrowser')?.addEventListener('change', () => saveCookies(root));
  root.querySelector('#cookiesProfile')?.addEventListener('change', () => saveCookies(root));
  bindEngineChoices(root);
}
