// Media kinds, their output formats, and the checks for links and local paths typed by the user.
import { extensionsWith, targetsOf } from './media_formats.js';

// Buttons of a media kind, in order: [label, format value]; the label is the extension in capitals.
export function formatButtons(mediaKind) {
  return targetsOf(mediaKind).map(({ extension }) => [extension.toUpperCase(), extension]);
}

// The format a media kind starts with: its first one.
export function defaultFormat(mediaKind) {
  return targetsOf(mediaKind)[0]?.extension;
}

// The `format` value the host expects: WebM audio has a name of its own.
export function formatArgument(mediaKind, outputFormat) {
  const target = targetsOf(mediaKind).find(({ extension }) => extension === outputFormat);
  return target ? target.format : outputFormat;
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

// Whether a link points at this computer or the local network, which nothing is downloaded from: the
// host's rule (localhost, 127.0.0.1, 0.0.0.0, ::1, *.local, 10.*, 192.168.*, 172.16-31.*), told apart so the
// page can say so in one explained message.
export function isLocalAddress(text) {
  let url;
  try {
    url = new URL(String(text));
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  const host = url.hostname.toLowerCase();
  if (['localhost', '127.0.0.1', '0.0.0.0', '[::1]'].includes(host) || host.endsWith('.localhost')) return true;
  if (host.endsWith('.local') || host.startsWith('192.168.') || host.startsWith('10.')) return true;
  const private172 = /^172\.(\d+)\./.exec(host);
  return private172 !== null && Number(private172[1]) >= 16 && Number(private172[1]) <= 31;
}

// A local file name with a known media extension and no parent-folder step.
export function isMediaPath(text) {
  const path = String(text);
  if (path.includes('..')) return false;
  const dot = path.lastIndexOf('.');
  if (dot < 0) return false;
  return extensionsWith('page_input').includes(path.slice(dot + 1).toLowerCase());
}

// Splits the Batch text area into trimmed, non-empty entries.
export function batchEntries(text) {
  return String(text).split(/\r?\n|\r/).map((line) => line.trim()).filter((line) => line !== '');
}

// Links are entries starting with "http"; everything else must be a media path.
export function isValidEntry(entry, activeTab) {
  return entry.startsWith('http') ? isValidLink(entry, activeTab) : isMediaPath(entry);
}
