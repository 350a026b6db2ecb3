// The arguments the Convert tab sends for its choices: `download_media_stream` for one link or file and
// `download_playlist` for a playlist's checked entries; DOM-free. A choice left at its default adds no key, so
// a link without choices is sent exactly as before these choices existed.
import { qualityArgument } from './quality.js';

// Which subtitle languages to take, and how: the `subtitles` argument, or null when none is checked. Subtitles
// go into a video file (MP4, WebM) when `embed` is on; beside audio they are written as .srt files.
export function subtitlesArgument(subtitles, kind = 'video') {
  const { languages = [], embed = false, auto = false } = subtitles ?? {};
  const chosen = [...new Set(languages.filter((code) => typeof code === 'string' && code !== ''))];
  if (chosen.length === 0) return null;
  return { languages: chosen, embed: kind === 'video' && embed === true, auto: auto === true };
}

// "embed" and "split" are sent; anything else (the default: chapters not used) sends no key.
export function chaptersArgument(choice) {
  return choice === 'embed' || choice === 'split' ? choice : null;
}

// download_media_stream's arguments. `link`: whether the input is a link (a local file is converted whole,
// with no choices); `choices`: {quality, formatId, range: {rangeStart, rangeEnd}, subtitles, chapters}.
export function convertArguments({ input, format, link, jobId, kind = 'video', choices = {} }) {
  const args = { url: input, format, isTemp: false, rangeStart: null, rangeEnd: null, jobId };
  if (!link) return args;
  args.rangeStart = choices.range?.rangeStart ?? null;
  args.rangeEnd = choices.range?.rangeEnd ?? null;
  const quality = qualityArgument(choices.quality, choices.formatId);
  if (quality) args.quality = quality;
  const subtitles = subtitlesArgument(choices.subtitles, kind);
  if (subtitles) args.subtitles = subtitles;
  const chapters = chaptersArgument(choices.chapters);
  if (chapters) args.chapters = chapters;
  return args;
}

// The `items` of download_playlist: the checked entries' indices in the playlist's order, or null when every
// entry is checked (the whole playlist).
export function playlistItems(entries, checked) {
  const indices = entries.map((entry) => entry.index).filter((index) => checked.has(index));
  return indices.length === entries.length ? null : indices;
}

// download_playlist's arguments.
export function playlistArguments({ url, entries, checked, format, quality, formatId, jobId }) {
  const args = { url, items: playlistItems(entries, checked), format, jobId };
  const chosen = qualityArgument(quality, formatId);
  if (chosen) args.quality = chosen;
  return args;
}
