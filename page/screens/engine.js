// The engine on the page: the notice when its update failed, the Options screen's Engine box and the
// browser-cookies choice (the channel and speed limit in engine_choices.js), and running the check again in place
// (its progress, then its result with the time).
import { state, t, render } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke } from '../bridge.js';
import { channelRow, speedLimitRow, loadEngineChoices, bindEngineChoices } from './engine_choices.js';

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

// The yt-dlp commands run, from get_engine_status, as a catalogue key and its values: "Using yt-dlp …", marked
// old when it is below the version the host knows to be enough; none when no yt-dlp is used.
export function engineInUse(status) {
  const ytdlp = status?.ytdlp;
  const used = ytdlp?.used ?? ytdlp?.ok;
  if (ytdlp && used) return [ytdlp.old ? 'engineUsingOld' : 'engineUsing', ytdlp.version ?? '?'];
  return ['engineNone'];
}

// The same for the Options screen's Engine line, as HTML: "yt-dlp 2023.03.04 (old: some sites may fail)", the
// tool's name and version marked as never translated.
export function engineInUseHtml(status) {
  const ytdlp = status?.ytdlp;
  const [key, version] = engineInUse(status);
  if (key === 'engineNone') return escapeHtml(t(key));
  const name = `<span translate="no">${escapeHtml(`${TOOL_ROWS[0][1]} ${version}`)}</span>`;
  return ytdlp.old ? `${name} (${escapeHtml(t('engineOldNote'))})` : name;
}

async function readStatus() {
  try {
    state.engineStatus = await invoke('get_engine_status', {});
  } catch (error) {
    console.error('Failed to read the engine status:', error);
  }
  return state.engineStatus;
}

// The gist of the page's own last failed check, by the time the host gave it (a failure the host ran on its
// own, after a change of channel, is read from its message).
let ownFailure = null;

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
    const gist = updateFailureGist(error);
    ownFailure = { at: status?.lastUpdate?.at ?? null, gist };
    state.engineNotice = { gist, inUse: engineInUse(status), error };
    return { ok: false, error };
  }
}

// HH:MM in local time of an ISO 8601 moment; '' when there is none.
export function localTime(iso) {
  const when = new Date(iso ?? '');
  if (Number.isNaN(when.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return `${two(when.getHours())}:${two(when.getMinutes())}`;
}

// The outcome of the host's latest engine check with its local time ("Checked at 21:04: up to date"), from
// get_engine_status's lastUpdate; '' before the first check.
export function checkResultText(status = state.engineStatus) {
  const last = status?.lastUpdate;
  const time = localTime(last?.at);
  if (!last || !time) return '';
  if (!last.ok) {
    const gist = ownFailure && ownFailure.at === last.at ? ownFailure.gist : updateFailureGist({ message: last.message });
    return t('engineCheckedFailed', time, t(...gist));
  }
  const updated = /Updated successfully to version (\S+)/.exec(String(last.message ?? ''));
  return updated ? t('engineCheckedUpdated', time, updated[1]) : t('engineCheckedUpToDate', time);
}

// The check in progress, as screen readers hear it: the spinner is decoration, the text is the status (its own,
// or that of the region it is in).
function checkProgress(id, { ownStatus = true } = {}) {
  return `<span class="engine-progress" id="${id}"${ownStatus ? ' role="status"' : ''}>
    <span class="engine-spinner" aria-hidden="true"></span>${escapeHtml(t('engineChecking'))}</span>`;
}

function busyAttributes() {
  return state.engineChecking ? ' disabled aria-disabled="true"' : '';
}

// Retry and "Check for engine updates": one check at a time, the buttons disabled and the progress shown
// while it runs, then the status read again for its result and time. A Retry that succeeds turns the
// failure notice into the result, which stays until dismissed.
export async function runEngineCheck() {
  if (state.engineChecking) return null;
  state.engineChecking = true;
  const noticed = Boolean(state.engineNotice);
  render();
  let outcome;
  try {
    outcome = await updateEngine({ refreshStatus: true });
  } finally {
    state.engineChecking = false;
  }
  if (outcome.ok && noticed) state.engineNotice = { ok: true };
  render();
  return outcome;
}

// The notice under the tabs: a failed update (why, what is in use, when it was checked) with Retry, or the
// result of a Retry that went well; nothing otherwise.
export function engineNotice() {
  const notice = state.engineNotice;
  if (!notice) return '';
  const status = state.engineStatus;
  const time = localTime(status?.lastUpdate?.at);
  if (notice.ok) {
    return `
    <div class="engine-notice engine-notice-ok" id="engineNotice">
      <span class="engine-notice-icon" aria-hidden="true">✓</span>
      <div class="engine-notice-text" role="status">
        <div id="engineNoticeResult">${escapeHtml(checkResultText(status))}</div>
        <div>${escapeHtml(t(...engineInUse(status)))}</div>
      </div>
      <button type="button" id="engineDismissBtn" class="engine-btn">${escapeHtml(t('engineDismiss'))}</button>
    </div>`;
  }
  const progress = state.engineChecking ? checkProgress('engineNoticeProgress', { ownStatus: false })
    : time ? `<div class="engine-checked-at" id="engineCheckedAt">${escapeHtml(t('engineCheckedAt', time))}</div>` : '';
  return `
    <div class="engine-notice" id="engineNotice"${state.engineChecking ? ' aria-busy="true"' : ''}>
      <span class="engine-notice-icon" aria-hidden="true">⚠️</span>
      <div class="engine-notice-text" role="status">
        <div>${escapeHtml(t('engineUpdateFailed', t(...notice.gist)))}</div>
        <div>${escapeHtml(t(...notice.inUse))}</div>
        ${progress}
      </div>
      <button type="button" id="engineRetryBtn" class="engine-btn"${busyAttributes()}>${escapeHtml(t('engineRetry'))}</button>
    </div>`;
}

export function bindEngineNotice(root) {
  root.querySelector('#engineRetryBtn')?.addEventListener('click', () => {
    runEngineCheck();
  });
  root.querySelector('#engineDismissBtn')?.addEventListener('click', () => {
    state.engineNotice = null;
    render();
  });
}

// A tool's row. The yt-dlp commands run is "old" when below the version the host knows to be enough (it is
// still used); a tool that is found but not used for being too old says "too old".
function toolRow(label, tool) {
  const found = tool && tool.path;
  const source = !found ? '' : tool.source === 'system' ? t('engineSourceSystem') : t('engineSourceToolFolder');
  const warning = !tool?.ok;
  const version = found ? (tool.version ?? '?') : t('engineMissing');
  const title = found ? tool.path : '';
  let note = '';
  if (warning && tool?.version) note = ` (${escapeHtml(t(tool.used && tool.old ? 'engineOldNote' : 'engineTooOld'))})`;
  return `<div class="options-row engine-row${warning ? ' engine-warning' : ''}" title="${escapeHtml(title)}">
    <span class="engine-mark" aria-hidden="true">${warning ? '⚠️' : '✓'}</span>
    <span class="options-label">${escapeHtml(label)}</span>
    <span class="engine-source">${escapeHtml(source)}</span>
    <b class="options-value">${escapeHtml(version)}${note}</b></div>`;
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

// The Engine box of the Options screen: the five tools as they are, the check button with its progress and the
// latest check's result, the channel, the cookies choice and the speed limit.
export function engineBox() {
  const status = state.engineStatus;
  const rows = status
    ? [...TOOL_ROWS.map(([key, label]) => toolRow(label, status[key])),
      toolRow(status.jsRuntime?.name ? `${t('engineJsRuntime')} (${status.jsRuntime.name})` : t('engineJsRuntime'),
        status.jsRuntime)].join('')
    : `<div class="options-row">${escapeHtml(t('loaderCheckingStatus'))}</div>`;
  const result = state.engineChecking ? checkProgress('engineProgress')
    : `<div class="engine-check-result" id="engineCheckResult" role="status">${escapeHtml(checkResultText(status))}</div>`;
  return `
    <div class="engine-box" id="engineBox"${state.engineChecking ? ' aria-busy="true"' : ''}>
      <div class="options-title">${escapeHtml(t('engineBoxTitle'))}</div>
      ${rows}
      <button type="button" id="engineCheckBtn" class="engine-btn engine-check"${busyAttributes()}>${escapeHtml(t('engineCheckBtn'))}</button>
      ${result}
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

// Fills the box once per visit of the Options screen: the tools' status and the stored choices.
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
  } finally {
    loading = false;
  }
  render();
}

export function bindEngineBox(root) {
  root.querySelector('#engineCheckBtn')?.addEventListener('click', () => {
    runEngineCheck();
  });
  root.querySelector('#cookiesBrowser')?.addEventListener('change', () => saveCookies(root));
  root.querySelector('#cookiesProfile')?.addEventListener('change', () => saveCookies(root));
  bindEngineChoices(root);
}
