// Media kinds, their output formats, and the checks for links and local paths typed by the user.

// Buttons per media kind, in order: [label, format value].
export const FORMATS = {
  audio: [['MP3', 'mp3'], ['M4A', 'm4a'], ['WAV', 'wav'], ['WEBM', 'webm']],
  video: [['MP4', 'mp4'], ['WEBM', 'webm']],
  image: [['PNG', 'png'], ['JPG', 'jpg'], ['WEBP', 'webp'], ['ICO', 'ico']],
};

export const DEFAULT_FORMAT = { audio: 'mp3', video: 'mp4', image: 'png' };

const MEDIA_EXTENSIONS = new Set([
  '.mp4', '.mp3', '.png', '.jpg', '.gif', '.wav', '.m4a', '.webm', '.jpeg', '.webp', '.ico',
]);

// The `format` value the host expects: WebM audio has a name of its own.
export function formatArgument(mediaKind, outputFormat) {
  return mediaKind === 'audio' && outputFormat === 'webm' ? 'webm_audio' : outputFormat;
}

// An absolute http(s) URL with a host; local hosts only from the Options tab.
export function isValidLink(text, activeTab) {
  let url;
  try {
    url = new URL(String(text));
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  if (url.hostname === '') return false;
  if (activeTab !== 'extension' && url.hostname.includes('localhost')) return false;
  return true;
}

// A local file name with a known media extension and no parent-folder step.
export function isMediaPath(text) {
  const path = String(text);
  if (path.includes('..')) return false;
  const dot = path.lastIndexOf('.');
  if (dot < 0) return false;
  return MEDIA_EXTENSIONS.has(path.slice(dot).toLowerCase());
}

// Splits the Batch text area into trimmed, non-empty entries.
export function batchEntries(text) {
  return String(text).split(/\r?\n|\r/).map((line) => line.trim()).filter((line) => line !== '');
}

// Links are entries starting with "http"; everything else must be a media path.
export function isValidEntry(entry, activeTab) {
  return entry.startsWith('http') ? isValidLink(entry, activeTab) : isMediaPath(entry);
}
