// The Quality choices of the Convert tab for a kind, a format and what the link is, and the `quality`
// argument each choice sends; DOM-free.
import { LOCALES } from '../jobs/units.js';

// The heights offered, highest first; a link's format counts for the lowest of them it does not exceed.
export const HEIGHTS = [2160, 1440, 1080, 720, 480, 360];
// The bit rates (kbit/s) offered for the audio formats that are encoded at a chosen rate.
export const AUDIO_BITRATES = [320, 256, 192, 128];
const BITRATE_FORMATS = new Set(['mp3', 'm4a']);
// The editor-friendly file is an MP4 (H.264 + AAC).
const EDITOR_FORMATS = new Set(['mp4']);

const hasVideo = (format) => format.vcodec !== 'none' && (Number(format.height) > 0 || format.vcodec);
const hasAudio = (format) => format.acodec !== 'none';

function formatsOf(info) {
  return Array.isArray(info?.formats) ? info.formats.filter((format) => format && typeof format === 'object') : [];
}

// The offered heights a link has: each of its video formats counts for the lowest offered height at or above
// its own (a 1920×800 film for 1080, 240 lines for 360); without a format list (not read yet, or unreadable),
// every offered height.
export function heightsOf(info) {
  const formats = formatsOf(info);
  if (formats.length === 0) return [...HEIGHTS];
  const found = new Set();
  for (const format of formats) {
    const height = Number(format.height);
    if (!hasVideo(format) || !Number.isFinite(height) || height <= 0 || height > HEIGHTS[0]) continue;
    found.add(HEIGHTS.filter((offered) => offered >= height).at(-1));
  }
  return HEIGHTS.filter((height) => found.has(height));
}

// The real formats "More..." lists for a kind: for video those with a picture, for audio those with sound.
export function pickableFormats(kind, info) {
  const formats = formatsOf(info).filter((format) => typeof format.id === 'string' && format.id !== '');
  return formats.filter((format) => (kind === 'video' ? hasVideo(format) : hasAudio(format)));
}

// The choices, in order, as {id, key?, height?, bitrate?}: `key` a catalogue key, else a height or a bit rate
// (kbit/s) to show. Images have none; "more" only when the link lists formats to pick from.
export function qualityChoices(kind, format, info) {
  if (kind !== 'video' && kind !== 'audio') return [];
  const choices = [{ id: 'best', key: 'qualityBest' }];
  if (kind === 'video') {
    for (const height of heightsOf(info)) choices.push({ id: `h${height}`, height });
    if (EDITOR_FORMATS.has(format)) choices.push({ id: 'editor', key: 'qualityEditor' });
  } else if (BITRATE_FORMATS.has(format)) {
    for (const rate of AUDIO_BITRATES) choices.push({ id: `a${rate}`, bitrate: rate });
  }
  if (pickableFormats(kind, info).length > 0) choices.push({ id: 'more', key: 'qualityMore' });
  return choices;
}

// The choice shown: the remembered one while it is offered, else "best". "more" is never taken back from
// storage (a format id belongs to one link).
export function shownChoice(choices, remembered) {
  if (remembered && remembered !== 'more' && choices.some((choice) => choice.id === remembered)) return remembered;
  return 'best';
}

// The `quality` argument of a choice (and, for "more", the picked format id), or null: "best" and an
// unknown choice send no quality at all.
export function qualityArgument(choice, formatId = '') {
  const height = /^h(\d+)$/.exec(choice ?? '');
  if (height) return { height: Number(height[1]) };
  const rate = /^a(\d+)$/.exec(choice ?? '');
  if (rate) return { audioBitrate: Number(rate[1]) };
  if (choice === 'editor') return { editor: true };
  if (choice === 'more' && typeof formatId === 'string' && formatId !== '') return { formatId };
  return null;
}

const codec = (name) => (typeof name === 'string' && name !== '' && name !== 'none' ? name.split('.')[0] : '');

// A choice's text: its catalogue text (through `t`), "1080p", or the bit rate in the language's unit name.
export function choiceLabel(choice, t, language = 'en') {
  if (choice.key) return t(choice.key);
  if (choice.height) return `${choice.height}p`;
  return unitText(choice.bitrate, 'kilobit-per-second', language);
}

function unitText(value, unit, language, digits = 0) {
  return new Intl.NumberFormat(LOCALES[language] ?? 'en', { style: 'unit', unit, maximumFractionDigits: digits })
    .format(value);
}

function sizeText(bytes, language) {
  const value = Number(bytes);
  if (!Number.isFinite(value) || value <= 0) return '';
  if (value >= 1e9) return unitText(value / 1e9, 'gigabyte', language, 1);
  if (value >= 1e6) return unitText(value / 1e6, 'megabyte', language, 1);
  return unitText(Math.max(1, Math.round(value / 1e3)), 'kilobyte', language);
}

// One real format as "More..." lists it: id, resolution (or audio bit rate), codecs, size, container.
export function formatLabel(format, language = 'en') {
  const parts = [String(format.id)];
  const width = Number(format.width);
  const height = Number(format.height);
  const rate = Number(format.abr) > 0 ? Number(format.abr) : Number(format.tbr);
  if (height > 0) {
    const fps = Number(format.fps) > 0 ? ` ${Math.round(Number(format.fps))}fps` : '';
    parts.push(`${width > 0 ? `${width}×` : ''}${height}${fps}`);
  } else if (rate > 0) {
    parts.push(unitText(Math.round(rate), 'kilobit-per-second', language));
  }
  const codecs = [codec(format.vcodec), codec(format.acodec)].filter((name) => name !== '');
  if (codecs.length > 0) parts.push(codecs.join('+'));
  const size = sizeText(format.filesize, language);
  if (size) parts.push(size);
  if (typeof format.ext === 'string' && format.ext !== '') parts.push(format.ext);
  return parts.join(' · ');
}
