// What a link on the Convert tab is: get_media_info, asked once per distinct link when the link is entered
// (Enter, or the field left), kept in `state.mediaLookup` for the card and the choices.
import { state, render, clearError } from '../core.js';
import { invoke } from '../bridge.js';
import { isValidLink, isLocalAddress } from '../media.js';

const answers = new Map();  // link -> Promise of {info} or {error}

// The link a text is, or '' when it is no link the host would read.
export function linkOf(text) {
  const link = String(text ?? '').trim();
  if (!link.startsWith('http') || isLocalAddress(link) || !isValidLink(link, 'single')) return '';
  return link;
}

// Whether a text may still become a link as it is typed (empty, or "h", "ht", ... "http..."): the choices of a
// link show for it; a local file has none.
export function mayBeLink(text) {
  const start = String(text ?? '').trim().slice(0, 4).toLowerCase();
  return 'http'.startsWith(start);
}

// The lookup of the text in the field, when it is about that text.
export function lookupOf(text) {
  const lookup = state.mediaLookup;
  return lookup && lookup.url === String(text ?? '').trim() ? lookup : null;
}

// The info of the link in the field, once read.
export function infoOf(text) {
  const lookup = lookupOf(text);
  return lookup?.status === 'ready' ? lookup.info : null;
}

function list(value) {
  return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];
}

// The host's answer with every list present and the entries numbered (index from 1 when the host left it out).
export function normalizedInfo(info) {
  const value = info && typeof info === 'object' ? info : {};
  const entries = list(value.entries).map((entry, at) => ({
    ...entry, index: Number.isInteger(entry.index) ? entry.index : at + 1,
  }));
  return {
    ...value,
    isPlaylist: value.isPlaylist === true,
    entries,
    formats: list(value.formats),
    subtitles: list(value.subtitles).filter((track) => typeof track.lang === 'string' && track.lang !== ''),
    chapters: list(value.chapters),
  };
}

// The choices of one link start afresh with it (the quality stays, it is remembered).
function resetChoices(info) {
  state.formatId = '';
  state.subtitleLanguages = [];
  state.subtitleAuto = false;
  state.chapters = 'none';
  state.playlistChecked = new Set((info?.entries ?? []).map((entry) => entry.index));
}

// Starts reading the link in `text` unless it is no link or is already read (or being read); returns whether a
// lookup started. `again`: read a link whose last reading failed once more.
export function lookUp(text, { again = false } = {}) {
  const link = linkOf(text);
  if (link === '') return false;
  if (state.mediaLookup?.url === link && !(again && state.mediaLookup.status === 'failed')) return false;
  if (again) answers.delete(link);
  let answer = answers.get(link);
  if (!answer) {
    answer = invoke('get_media_info', { url: link }).then((info) => ({ info: normalizedInfo(info) }), (error) => ({ error }));
    answers.set(link, answer);
  }
  state.mediaLookup = { url: link, status: 'loading', info: null, error: null };
  resetChoices(null);
  // What the error line said was about the link before.
  clearError();
  render();
  answer.then((result) => {
    if (state.mediaLookup?.url !== link) return;
    state.mediaLookup = result.info
      ? { url: link, status: 'ready', info: result.info, error: null }
      : { url: link, status: 'failed', info: null, error: result.error };
    if (result.info) resetChoices(result.info);
    render();
  });
  return true;
}
