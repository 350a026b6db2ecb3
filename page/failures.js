// Failures explained: the host's table of known tool errors (GET /failure-explanations.json, built from
// core/failure_explanations.json) turned into a short text and a hint in the page's language; unknown errors keep
// their last meaningful line. The lines are picked and matched as the host does (core/failure_reasons.cpp), and
// the cases of tests/support/failure_messages.json hold both to the same answers.
import { state } from './state.js';

// The table's rows in its order, each { code, patterns: [RegExp], texts }; empty until the table is loaded.
let rows = [];

// A longer line is matched on its start only, as on the host.
const MATCHED_LINE_LIMIT = 4096;

// What ffmpeg writes around its cause (core/ffmpeg_errors.cpp leaves the same out): the banner, the input and
// output listings (every indented line), the "Press [q]" hint, progress lines and the closing size summary.
const FFMPEG_NOISE_STARTS = ['ffmpeg version ', 'ffprobe version ', 'built with ', 'configuration:', 'Input #',
  'Output #', 'Stream mapping:', 'Press [q]', 'Guessed Channel Layout'];

// A library version line of ffmpeg's banner: "libavutil      57. 28.100 / 57. 28.100".
function isLibraryVersion(line) {
  if (!line.startsWith('lib')) return false;
  const gap = line.indexOf(' ');
  return gap >= 0 && line.indexOf('/', gap) >= 0 && /^[ 0-9./]*$/.test(line.slice(gap));
}

function isFfmpegNoise(line) {
  if (line.startsWith(' ') || line.startsWith('\t')) return true;
  if (FFMPEG_NOISE_STARTS.some((start) => line.startsWith(start))) return true;
  if ((line.startsWith('size=') || line.startsWith('frame=')) && line.includes('time=')) return true;
  if (line.startsWith('video:') && line.includes('muxing overhead')) return true;
  return isLibraryVersion(line);
}

// Only ASCII white space counts, as on the host.
function trimAscii(text) {
  return text.replace(/^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g, '');
}

// Blank lines, yt-dlp's progress lines ("[download]  42.0% of …") and ffmpeg's lines around its cause.
function saysNothing(line) {
  if (isFfmpegNoise(line)) return true;
  const text = trimAscii(line);
  return text === '' || (text.startsWith('[download]') && text.includes('%'));
}

// The lines of a message, split at "\n" and at the "\r" that progress lines end with.
function linesOf(message) {
  return String(message ?? '').split(/[\r\n]/);
}

// The lines that say something, trimmed; leading white space marks an ffmpeg listing line, so only the end is
// trimmed before the check.
function meaningfulLines(message) {
  return linesOf(message)
    .map((line) => line.replace(/[ \t]+$/, ''))
    .filter((line) => !saysNothing(line))
    .map(trimAscii);
}

// The last line of `message` that says something; when only progress and listings are there, the last line that
// is not blank.
export function lastMeaningfulLine(message) {
  const meaningful = meaningfulLines(message);
  if (meaningful.length > 0) return meaningful[meaningful.length - 1];
  const written = linesOf(message).map(trimAscii).filter((line) => line !== '');
  return written.length === 0 ? '' : written[written.length - 1];
}

// Takes a table in the layout of core/failure_explanations.json; the patterns are read case-insensitively. A table
// whose patterns do not compile is refused and the one in use stays.
export function useFailureTable(data) {
  rows = data.rows.map((row) => ({
    code: row.code,
    patterns: row.patterns.map((pattern) => new RegExp(pattern, 'i')),
    texts: row.texts,
  }));
}

// Fetches the host's table. Until it has arrived (or when it cannot be had) every failure is unknown.
export async function loadFailureTable(fetchJson = fetch) {
  const response = await fetchJson('/failure-explanations.json', { credentials: 'same-origin' });
  if (!response.ok) throw new Error(`failure explanations unavailable (${response.status})`);
  useFailureTable(await response.json());
}

// The first row of the table, in its order, one of whose patterns is found in a meaningful line of `message`.
function matchingRow(message) {
  const lines = meaningfulLines(message).map((line) => line.slice(0, MATCHED_LINE_LIMIT));
  return rows.find((row) => lines.some((line) => row.patterns.some((pattern) => pattern.test(line)))) ?? null;
}

// { code, text, hint } for a failure's raw message: the row's text and hint in the page's language (English where
// the language has none; hint null where there is no advice), or for an unknown failure its last meaningful line.
export function explainFailure(message) {
  const row = matchingRow(message);
  if (row === null) return { code: null, text: lastMeaningfulLine(message), hint: null };
  const english = row.texts.en ?? {};
  const chosen = row.texts[state.language] ?? english;
  return {
    code: row.code,
    text: chosen.text || english.text || lastMeaningfulLine(message),
    hint: chosen.hint || english.hint || null,
  };
}
