// The Engine box's choices beside the cookies: yt-dlp's release channel (a change makes the host install the
// new channel's latest build in the background) and the download speed limit (empty: none). The host keeps
// both in config.json and refuses what it cannot use; a refusal shows on the error line.
import { state, t, render, showError } from '../core.js';
import { escapeHtml } from '../util.js';
import { invoke } from '../bridge.js';

export const CHANNELS = [['stable', 'engineChannelStable'], ['nightly', 'engineChannelNightly']];

// How often, and how long, the box asks for the engine's status after a change of channel, until the update
// the host started has ended (its lastUpdate changes).
const WATCH_INTERVAL_MS = 2000;
const WATCH_ROUNDS = 150;

export function channelRow() {
  const options = CHANNELS.map(([value, key]) =>
    `<option value="${value}"${value === state.ytdlpChannel ? ' selected' : ''}>${escapeHtml(t(key))}</option>`).join('');
  return `
    <div class="options-row channel-row">
      <label class="options-label" for="ytdlpChannel">${escapeHtml(t('engineChannelLabel'))}</label>
      <select id="ytdlpChannel" class="engine-select" aria-describedby="ytdlpChannelHint">${options}</select>
    </div>
    <div class="engine-hint" id="ytdlpChannelHint">${escapeHtml(t('engineChannelHint'))}</div>`;
}

export function speedLimitRow() {
  return `
    <div class="options-row speed-row">
      <label class="options-label" for="speedLimit">${escapeHtml(t('speedLimitLabel'))}</label>
      <input type="text" id="speedLimit" class="engine-select speed-input" value="${escapeHtml(state.speedLimit)}"
        placeholder="${escapeHtml(t('speedLimitPlaceholder'))}" spellcheck="false" autocomplete="off"
        aria-describedby="speedLimitHint">
    </div>
    <div class="engine-hint" id="speedLimitHint">${escapeHtml(t('speedLimitHint'))}</div>`;
}

// Reads both stored choices; a failure leaves what the box showed.
export async function loadEngineChoices() {
  try {
    state.ytdlpChannel = await invoke('get_ytdlp_channel', {});
  } catch (error) {
    console.error('Failed to read the yt-dlp channel:', error);
  }
  try {
    state.speedLimit = (await invoke('get_speed_limit', {})) ?? '';
  } catch (error) {
    console.error('Failed to read the speed limit:', error);
  }
}

const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Reads the status again until the update the host started has ended, so the box shows the new yt-dlp.
async function watchUpdate(before) {
  for (let round = 0; round < WATCH_ROUNDS; round += 1) {
    await pause(WATCH_INTERVAL_MS);
    let status;
    try {
      status = await invoke('get_engine_status', {});
    } catch (error) {
      console.error('Failed to read the engine status:', error);
      return;
    }
    if (JSON.stringify(status?.lastUpdate ?? null) !== before) {
      state.engineStatus = status;
      render();
      return;
    }
  }
}

async function saveChannel(root) {
  const value = root.querySelector('#ytdlpChannel')?.value ?? 'stable';
  const before = JSON.stringify(state.engineStatus?.lastUpdate ?? null);
  try {
    state.ytdlpChannel = await invoke('set_ytdlp_channel', { value });
    watchUpdate(before);
  } catch (error) {
    console.error('Failed to save the yt-dlp channel:', error);
    showError(error);
  }
  render();
}

async function saveSpeedLimit(root) {
  const text = (root.querySelector('#speedLimit')?.value ?? '').trim();
  try {
    state.speedLimit = (await invoke('set_speed_limit', { value: text === '' ? null : text })) ?? '';
  } catch (error) {
    console.error('Failed to save the speed limit:', error);
    showError(error);
  }
  render();
}

export function bindEngineChoices(root) {
  root.querySelector('#ytdlpChannel')?.addEventListener('change', () => saveChannel(root));
  root.querySelector('#speedLimit')?.addEventListener('change', () => saveSpeedLimit(root));
}
