// What the page says once a job has saved a file: "Saved song.mp3 in /home/me/Downloads", and under it "Copied
// the file to the clipboard" when the host put the file there ("clipboard-replaced" {paths}), whichever of the
// two the page hears first.
import { t } from '../core.js';
import { listen } from '../bridge.js';
import { showToast, addToToast } from '../shell/toast.js';

const REMEMBERED_MS = 10_000;
const offered = new Map();  // path -> when the host said it put it on the clipboard

// The last part of a path, and the folder it is in.
export function fileNameOf(path) {
  return String(path).split('/').filter((part) => part !== '').pop() ?? String(path);
}

export function folderOf(path) {
  const text = String(path);
  const cut = text.replace(/\/+$/, '').lastIndexOf('/');
  if (cut < 0) return '';
  return cut === 0 ? '/' : text.slice(0, cut);
}

function recentlyOffered(path) {
  const at = offered.get(path);
  return at !== undefined && Date.now() - at < REMEMBERED_MS;
}

// Tells that `path` was saved (a bare name when the host gave no folder).
export function announceSaved(path) {
  const text = String(path ?? '');
  if (text === '') return;
  const folder = folderOf(text);
  showToast(folder ? t('toastSavedIn', fileNameOf(text), folder) : t('toastSaved', fileNameOf(text)));
  if (recentlyOffered(text)) addToToast(t('toastClipboardReplaced'));
}

export function listenClipboardOffers() {
  return listen('clipboard-replaced', ({ payload }) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((path) => typeof path === 'string') : [];
    if (paths.length === 0) return;
    const now = Date.now();
    for (const path of paths) offered.set(path, now);
    addToToast(t('toastClipboardReplaced'));
  });
}
