// The Convert tab's parts about the link in the field: the media card (title, duration, uploader, picture), the
// Quality choice, the optional range, subtitles and chapters when the link has them, a playlist's entries.
import { state, t, render, shownError } from '../core.js';
import { escapeHtml } from '../util.js';
import { formatEta } from '../jobs/units.js';
import { qualityChoices, shownChoice, choiceLabel, pickableFormats, formatLabel } from './quality.js';
import { lookupOf, infoOf, mayBeLink, lookUp } from './media_info.js';
import { rangeSeconds } from './range.js';

const QUALITY_KEY = 'plenatrix_quality';
// Formats a subtitle track can be put into; beside audio the tracks are written as .srt files.
const EMBEDDING_KINDS = new Set(['video']);

// The quality last chosen for each kind, taken back at start.
export function restoreQuality() {
  try {
    const saved = JSON.parse(localStorage.getItem(QUALITY_KEY) ?? 'null');
    if (saved && typeof saved === 'object') {
      for (const kind of ['video', 'audio']) {
        // A format id belongs to one link: "More..." is not taken back.
        if (typeof saved[kind] === 'string' && saved[kind] !== 'more') state.quality[kind] = saved[kind];
      }
    }
  } catch {
    // nothing kept, or not readable: "best"
  }
}

function rememberQuality() {
  try {
    localStorage.setItem(QUALITY_KEY, JSON.stringify(state.quality));
  } catch (error) {
    console.error('Failed to store the quality:', error);
  }
}

// The choices of the link in the field as the page shows them now.
export function currentChoices() {
  const info = infoOf(state.inputText);
  const choices = qualityChoices(state.mediaKind, state.outputFormat, info?.isPlaylist ? null : info);
  const remembered = state.quality[state.mediaKind];
  const quality = remembered === 'more' && choices.some((choice) => choice.id === 'more')
    ? 'more' : shownChoice(choices, remembered);
  const formats = quality === 'more' ? pickableFormats(state.mediaKind, info) : [];
  const formatId = formats.some((format) => format.id === state.formatId) ? state.formatId : formats[0]?.id ?? '';
  return { info, choices, quality, formats, formatId };
}

// Whether the field holds a playlist whose entries are shown: the main button downloads the checked ones.
export function shownPlaylist() {
  const info = infoOf(state.inputText);
  return info?.isPlaylist ? info : null;
}

function durationText(seconds) {
  return Number.isFinite(seconds) && seconds > 0 ? formatEta(seconds) : '';
}

// Pictures that would not load: left out from then on.
const unloadable = new Set();

// Remote pictures are shown from https addresses only (the page's content-security policy allows no others).
function thumbnailMarkup(info) {
  const src = typeof info.thumbnail === 'string' ? info.thumbnail : '';
  if (!src.startsWith('https://') || unloadable.has(src)) return '';
  return `<img class="media-thumb" src="${escapeHtml(src)}" alt="" width="96" height="54" referrerpolicy="no-referrer"
    loading="lazy" draggable="false">`;
}

const SEPARATOR = '<span aria-hidden="true"> · </span>';

function cardMarkup() {
  const lookup = lookupOf(state.inputText);
  if (!lookup || !mayBeLink(state.inputText)) return '';
  if (lookup.status === 'loading') {
    return `<div id="mediaCard" class="media-card media-card-busy" role="status">
      <span class="media-spinner" aria-hidden="true"></span><span>${escapeHtml(t('mediaInfoLoading'))}</span></div>`;
  }
  if (lookup.status === 'failed') {
    return `<div id="mediaCard" class="media-card media-card-failed" role="alert">
      <span class="media-failure">${escapeHtml(shownError(lookup.error))}</span>
      <button type="button" id="mediaRetryBtn" class="job-link">${escapeHtml(t('jobRetry'))}</button></div>`;
  }
  const { info } = lookup;
  const title = typeof info.title === 'string' && info.title !== '' ? info.title : lookup.url;
  const meta = [];
  if (typeof info.uploader === 'string' && info.uploader !== '') {
    meta.push(`<span class="media-uploader">${escapeHtml(info.uploader)}</span>`);
  }
  const duration = durationText(info.duration);
  if (duration) {
    meta.push(`<span class="media-duration"><span class="visually-hidden">${escapeHtml(t('editorDurationLabel'))} </span>${
      escapeHtml(duration)}</span>`);
  }
  if (info.isPlaylist) meta.push(`<span class="media-count">${escapeHtml(t('playlistCount', info.entries.length))}</span>`);
  return `<section id="mediaCard" class="media-card" aria-label="${escapeHtml(t('mediaCardLabel'))}">
      ${thumbnailMarkup(info)}
      <div class="media-text">
        <div class="media-title" id="mediaTitle" title="${escapeHtml(title)}">${escapeHtml(title)}</div>
        <div class="media-meta">${meta.join(SEPARATOR)}</div>
      </div>
    </section>`;
}

function qualityMarkup() {
  const { choices, quality, formats, formatId } = currentChoices();
  if (choices.length === 0) return '';
  const options = choices.map((choice) => `<option value="${choice.id}"${choice.id === quality ? ' selected' : ''}>${
    escapeHtml(choiceLabel(choice, t, state.language))}</option>`).join('');
  const picked = quality === 'more'
    ? `<select id="formatIdSelect" class="choice-select choice-wide" aria-label="${escapeHtml(t('qualityFormatLabel'))}">${
      formats.map((format) => `<option value="${escapeHtml(format.id)}"${format.id === formatId ? ' selected' : ''}>${
        escapeHtml(formatLabel(format, state.language))}</option>`).join('')}</select>`
    : '';
  return `<div class="choice-row">
      <label class="choice-label" for="qualitySelect">${escapeHtml(t('qualityLabel'))}</label>
      <select id="qualitySelect" class="choice-select">${options}</select>
      ${picked}
    </div>`;
}

function rangeMarkup() {
  const field = (id, key, value, example) => `<label class="range-field"><span>${escapeHtml(t(key))}</span>
      <input type="text" id="${id}" class="main-input range-input" placeholder="${escapeHtml(t('rangeExample', example))}"
        value="${escapeHtml(value)}" spellcheck="false" autocomplete="off" inputmode="decimal"${
  value.trim() !== '' && rangeSeconds(value) === null ? ' aria-invalid="true"' : ''}></label>`;
  return `<div class="range-row convert-range">
      ${field('convertStartInput', 'cutterStartLabel', state.convertRangeStart, '0:30')}
      ${field('convertEndInput', 'cutterEndLabel', state.convertRangeEnd, '01:22:00')}
    </div>`;
}

// The languages offered: the site's own subtitles, then (with automatic captions on) the languages only
// captioned automatically.
function subtitleLanguages(info) {
  const own = new Map();
  const automatic = new Map();
  for (const track of info.subtitles) {
    const name = typeof track.name === 'string' && track.name !== '' && track.name !== track.lang
      ? `${track.name} (${track.lang})` : track.lang;
    if (track.auto === true) {
      if (!automatic.has(track.lang)) automatic.set(track.lang, name);
    } else if (!own.has(track.lang)) {
      own.set(track.lang, name);
    }
  }
  const rows = [...own].map(([lang, name]) => ({ lang, name, auto: false }));
  if (state.subtitleAuto) {
    for (const [lang, name] of automatic) if (!own.has(lang)) rows.push({ lang, name, auto: true });
  }
  return { rows, hasAutomatic: automatic.size > 0 };
}

function checkRow(attributes, checked, text) {
  return `<label class="check-row"><input type="checkbox" ${attributes}${checked ? ' checked' : ''}>
    <span>${escapeHtml(text)}</span></label>`;
}

function subtitlesMarkup(info) {
  if (info.subtitles.length === 0 || (state.mediaKind !== 'video' && state.mediaKind !== 'audio')) return '';
  const { rows, hasAutomatic } = subtitleLanguages(info);
  const languages = rows.map((row) => checkRow(`data-subtitle="${escapeHtml(row.lang)}"`,
    state.subtitleLanguages.includes(row.lang), row.auto ? t('subtitlesAutoMark', row.name) : row.name)).join('');
  const embed = EMBEDDING_KINDS.has(state.mediaKind)
    ? checkRow('id="subtitleEmbedCheck"', state.subtitleEmbed, t('subtitlesEmbed'))
    : `<div class="choice-note">${escapeHtml(t('subtitlesAsSrt'))}</div>`;
  const auto = hasAutomatic ? checkRow('id="subtitleAutoCheck"', state.subtitleAuto, t('subtitlesAuto')) : '';
  return `<fieldset class="choice-box" id="subtitlesBox">
      <legend>${escapeHtml(t('subtitlesLabel'))}</legend>
      <div class="choice-list">${languages}</div>
      ${auto}${embed}
    </fieldset>`;
}

function chaptersMarkup(info) {
  if (info.chapters.length === 0 || (state.mediaKind !== 'video' && state.mediaKind !== 'audio')) return '';
  const options = [['none', 'chaptersNone'], ['embed', 'chaptersEmbed'], ['split', 'chaptersSplit']].map(([value, key]) =>
    `<label class="check-row"><input type="radio" name="chapters" value="${value}" data-chapters="${value}"${
      state.chapters === value ? ' checked' : ''}><span>${escapeHtml(t(key))}</span></label>`).join('');
  return `<fieldset class="choice-box" id="chaptersBox">
      <legend>${escapeHtml(t('chaptersLabel', info.chapters.length))}</legend>${options}</fieldset>`;
}

function playlistMarkup(info) {
  const rows = info.entries.map((entry) => {
    const title = typeof entry.title === 'string' && entry.title !== '' ? entry.title : String(entry.url ?? entry.index);
    const duration = durationText(entry.duration);
    return `<li><label class="check-row playlist-entry"><input type="checkbox" data-entry="${entry.index}"${
      state.playlistChecked.has(entry.index) ? ' checked' : ''}><span class="entry-title">${escapeHtml(title)}</span>${
      duration ? `<span class="entry-duration">${escapeHtml(duration)}</span>` : ''}</label></li>`;
  }).join('');
  return `<fieldset class="choice-box playlist-box" id="playlistBox">
      <legend>${escapeHtml(t('playlistLabel'))}</legend>
      <div class="playlist-tools">
        <button type="button" id="playlistAllBtn" class="small-btn">${escapeHtml(t('playlistAll'))}</button>
        <button type="button" id="playlistNoneBtn" class="small-btn">${escapeHtml(t('playlistNone'))}</button>
      </div>
      <ul class="playlist-list" id="playlistList">${rows}</ul>
    </fieldset>`;
}

// Everything between the format row and the main button; nothing for a local file.
export function linkChoicesMarkup() {
  if (!mayBeLink(state.inputText)) return '';
  const info = infoOf(state.inputText);
  const extras = info && !info.isPlaylist ? `${subtitlesMarkup(info)}${chaptersMarkup(info)}` : '';
  // A picture (the link's thumbnail or a frame) has no stretch to choose, nor does a playlist.
  const range = info?.isPlaylist || state.mediaKind === 'image' ? '' : rangeMarkup();
  return `${qualityMarkup()}${range}${extras}${info?.isPlaylist ? playlistMarkup(info) : ''}`;
}

export function mediaCardMarkup() {
  return cardMarkup();
}

// The main button's text and whether it can start: a playlist's says how many of its entries it downloads.
export function playlistButton() {
  const info = shownPlaylist();
  if (!info) return null;
  const checked = info.entries.filter((entry) => state.playlistChecked.has(entry.index)).length;
  return { text: t('playlistDownloadBtn', checked, info.entries.length), enabled: checked > 0 };
}

function refreshPlaylistButton(root) {
  const button = root.querySelector('#mainBtn');
  const shown = playlistButton();
  if (!button || !shown) return;
  button.textContent = shown.text;
  button.disabled = !shown.enabled;
}

function setEntries(root, checked) {
  state.playlistChecked = checked;
  for (const box of root.querySelectorAll('[data-entry]')) box.checked = checked.has(Number(box.dataset.entry));
  refreshPlaylistButton(root);
}

export function bindLinkChoices(root) {
  const thumbnail = root.querySelector('.media-thumb');
  thumbnail?.addEventListener('error', () => {
    unloadable.add(thumbnail.getAttribute('src'));
    thumbnail.remove();
  });
  root.querySelector('#mediaRetryBtn')?.addEventListener('click', () => lookUp(state.inputText, { again: true }));
  root.querySelector('#qualitySelect')?.addEventListener('change', (event) => {
    state.quality[state.mediaKind] = event.target.value;
    rememberQuality();
    render();
  });
  root.querySelector('#formatIdSelect')?.addEventListener('change', (event) => {
    state.formatId = event.target.value;
  });
  for (const [id, field] of [['convertStartInput', 'convertRangeStart'], ['convertEndInput', 'convertRangeEnd']]) {
    root.querySelector(`#${id}`)?.addEventListener('input', (event) => {
      state[field] = event.target.value;
      event.target.removeAttribute('aria-invalid');
    });
  }
  for (const box of root.querySelectorAll('[data-subtitle]')) {
    box.addEventListener('change', () => {
      const others = state.subtitleLanguages.filter((lang) => lang !== box.dataset.subtitle);
      state.subtitleLanguages = box.checked ? [...others, box.dataset.subtitle] : others;
    });
  }
  root.querySelector('#subtitleEmbedCheck')?.addEventListener('change', (event) => {
    state.subtitleEmbed = event.target.checked;
  });
  root.querySelector('#subtitleAutoCheck')?.addEventListener('change', (event) => {
    state.subtitleAuto = event.target.checked;
    render();
  });
  for (const radio of root.querySelectorAll('[data-chapters]')) {
    radio.addEventListener('change', () => {
      if (radio.checked) state.chapters = radio.value;
    });
  }
  for (const box of root.querySelectorAll('[data-entry]')) {
    box.addEventListener('change', () => {
      const checked = new Set(state.playlistChecked);
      if (box.checked) checked.add(Number(box.dataset.entry));
      else checked.delete(Number(box.dataset.entry));
      setEntries(root, checked);
    });
  }
  root.querySelector('#playlistAllBtn')?.addEventListener('click', () => {
    setEntries(root, new Set((shownPlaylist()?.entries ?? []).map((entry) => entry.index)));
  });
  root.querySelector('#playlistNoneBtn')?.addEventListener('click', () => setEntries(root, new Set()));
}
