// Time texts and selection rules of the cutter editor; free of the DOM so they also run under node.
import { entriesWith, targetsOf } from '../media_formats.js';
import { defaultFormat } from '../media.js';

// The smallest distance the selection's start keeps from its end, in seconds.
export const MIN_SELECTION = 0.2;

// 65.25 s -> "1m 5.25s", 5.25 s -> "5.25s"; a negative time gets a leading "-".
export function formatTime(seconds, decimals = 2) {
  const value = Number(seconds) || 0;
  const sign = value < 0 ? '-' : '';
  const abs = Math.abs(value);
  const minutes = Math.floor(abs / 60);
  const rest = abs - minutes * 60;
  if (minutes > 0) return `${sign}${minutes}m ${rest.toFixed(decimals)}s`;
  return `${sign}${rest.toFixed(decimals)}s`;
}

const NUMBER = '(?:\\d+(?:\\.\\d*)?|\\.\\d+)';
const WHOLE_NUMBER = new RegExp(`^[+-]?${NUMBER}$`);
const MINUTES_SECONDS = new RegExp(`^\\s*(?:(${NUMBER})\\s*m)?\\s*(?:(${NUMBER})\\s*s?)?\\s*$`, 'i');
const LEADING_NUMBER = new RegExp(`^[+-]?${NUMBER}`);

function clockPart(text) {
  const part = text.trim();
  return WHOLE_NUMBER.test(part) ? Number(part) : NaN;
}

// Reads a typed time: "h:m:s", "m:s", "1m30s", "90", "90s"; anything unreadable gives `fallback`.
export function parseTime(text, fallback) {
  const input = String(text ?? '').trim();
  if (input === '') return fallback;
  if (input.includes(':')) {
    const parts = input.split(':');
    if (parts.length > 3) return 0;
    const values = parts.map(clockPart);
    if (values.some((v) => Number.isNaN(v))) return fallback;
    if (values.length === 3) return values[0] * 3600 + values[1] * 60 + values[2];
    return values[0] * 60 + values[1];
  }
  const ms = MINUTES_SECONDS.exec(input);
  if (ms && (ms[1] !== undefined || ms[2] !== undefined)) {
    const minutes = ms[1] === undefined ? 0 : Number(ms[1]);
    const seconds = ms[2] === undefined ? 0 : Number(ms[2]);
    if (Number.isNaN(minutes) || Number.isNaN(seconds)) return fallback;
    return minutes * 60 + seconds;
  }
  const lead = LEADING_NUMBER.exec(input);
  return lead ? Number(lead[0]) : fallback;
}

// "clip_cut" for the first cut of clip.*, then "clip_cut_2", "clip_cut_3", ...
export function defaultCutName(baseName, cutCounter) {
  return cutCounter === 1 ? `${baseName}_cut` : `${baseName}_cut_${cutCounter}`;
}

// The opened file's name without folder and extension.
export function baseNameOf(path) {
  const text = String(path ?? '');
  const name = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name : name.slice(0, dot);
}

// The export formats of one kind, in the order that kind offers its formats.
function exportsOfKind(kind) {
  const exports = entriesWith('cutter_export').filter((entry) => entry.kind === kind).map((entry) => entry.extension);
  return targetsOf(kind).map(({ extension }) => extension).filter((extension) => exports.includes(extension));
}

// The export format the editor starts with: the file's own extension when the editor offers it for the
// file's kind, else that kind's default format.
export function defaultExportFormat(path, isVideo) {
  const text = String(path ?? '');
  const dot = text.lastIndexOf('.');
  const ext = dot < 0 ? '' : text.slice(dot + 1).toLowerCase();
  const kind = isVideo ? 'video' : 'audio';
  return exportsOfKind(kind).includes(ext) ? ext : defaultFormat(kind);
}

// Formats the editor offers, as [label, value]: the audio ones, and for a video also the video ones.
export function exportFormats(isVideo) {
  const offered = isVideo ? [...exportsOfKind('audio'), ...exportsOfKind('video')] : exportsOfKind('audio');
  return offered.map((extension) => [extension.toUpperCase(), extension]);
}

// Video formats export the picture; the rest only the sound.
export function mediaTypeOf(exportFormat) {
  return exportsOfKind('video').includes(exportFormat) ? 'video' : 'audio';
}

// The editor's window size [width, height] for a medium and a layout.
export function editorWindowSize(isVideo, aspect) {
  if (!isVideo) return [950, 600];
  return aspect === '9:16' ? [1160, 800] : [1000, 940];
}

// A typed start: never below 0, never closer than MIN_SELECTION to the end.
export function commitStart(t, end) {
  let value = t < 0 ? 0 : t;
  if (value >= end) value = end - MIN_SELECTION;
  return value;
}

// A typed end: never past the medium, never closer than MIN_SELECTION to the start.
export function commitEnd(t, start, duration) {
  let value = t > duration ? duration : t;
  if (value <= start) value = start + MIN_SELECTION;
  return value;
}

// The start moved by a button's step.
export function nudgeStart(start, delta, end) {
  return delta < 0 ? Math.max(0, start + delta) : Math.min(end - MIN_SELECTION, start + delta);
}

// The end moved by a button's step.
export function nudgeEnd(end, delta, start, duration) {
  return delta < 0 ? Math.max(start + MIN_SELECTION, end + delta) : Math.min(duration, end + delta);
}

// The start handle dragged to time t.
export function dragStart(t, end) {
  return Math.max(0, Math.min(t, end - MIN_SELECTION));
}

// The end handle dragged to time t.
export function dragEnd(t, start, duration) {
  return Math.min(duration, Math.max(t, start + MIN_SELECTION));
}

// The range dragged across the waveform from time a (the press) to time b (the pointer), in either direction:
// inside the medium and at least MIN_SELECTION long (widened away from the press where it is shorter).
export function dragRange(a, b, duration) {
  let start = Math.max(0, Math.min(a, b));
  let end = Math.min(duration, Math.max(a, b));
  if (end - start < MIN_SELECTION) {
    if (b < a) start = end - MIN_SELECTION;
    else end = start + MIN_SELECTION;
    if (start < 0) [start, end] = [0, Math.min(duration, MIN_SELECTION)];
    if (end > duration) [start, end] = [Math.max(0, duration - MIN_SELECTION), duration];
  }
  return { start, end };
}

// Whether a selection is already in the cuts list (both ends within 0.05 s).
export function isListedCut(cuts, start, end) {
  return cuts.some((cut) => Math.abs(cut.start - start) <= 0.05 && Math.abs(cut.end - end) <= 0.05);
}
