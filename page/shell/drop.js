// Files dropped on the window, from the native window's path event or the page's own drop event,
// routed by the active tab.
import { state, render } from '../core.js';
import { isMediaPath } from '../media.js';
import { listen } from '../bridge.js';
import { openEditor, addDropsPaths } from '../cutter/index.js';

// Applies a list of dropped file-system paths to the active tab.
export function routeDroppedPaths(paths, viaShell) {
  const list = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p !== '');
  if (list.length === 0) return;
  const accepted = [];
  for (const path of list) {
    if (isMediaPath(path)) accepted.push(path);
    else console.log('Dropped file is not a supported media file:', path);
  }
  switch (state.activeTab) {
    case 'single':
      if (isMediaPath(list[0])) {
        state.inputText = list[0];
        render();
      }
      break;
    case 'batch':
      if (accepted.length > 0) {
        state.inputText = accepted.join('\n');
        render();
      }
      break;
    case 'cutter':
      // The Drops mode takes every media file dropped into its list; the editor opens the first.
      if (state.cutterMode === 'drops') {
        if (accepted.length > 0) addDropsPaths(accepted);
      } else if (isMediaPath(list[0])) {
        state.cutterLocalPath = list[0];
        if (viaShell) state.cutterSource = 'file';
        openEditor(list[0]);
      }
      break;
    default:
      break;
  }
}

// The file-system paths carried by a page drop: a file object's own path where the web view gives
// one, else the file: URIs of the drop's URI list.
export function pathsOfDataTransfer(dataTransfer) {
  const paths = [];
  for (const file of Array.from(dataTransfer?.files ?? [])) {
    if (typeof file.path === 'string' && file.path !== '') paths.push(file.path);
  }
  if (paths.length > 0) return paths;
  const uriList = dataTransfer?.getData ? dataTransfer.getData('text/uri-list') : '';
  for (const line of String(uriList || '').split(/\r?\n/)) {
    const entry = line.trim();
    if (entry === '' || entry.startsWith('#')) continue;
    try {
      const url = new URL(entry);
      if (url.protocol === 'file:') paths.push(decodeURIComponent(url.pathname));
    } catch {
      // not a URI
    }
  }
  return paths;
}

export function installPageDrop() {
  window.addEventListener('dragover', (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    routeDroppedPaths(pathsOfDataTransfer(event.dataTransfer), false);
  });
}

// Subscribes to the native window's drop notifications.
export function listenNativeDrop() {
  return listen('drag-drop', ({ payload }) => {
    if (payload && payload.kind === 'drop') routeDroppedPaths(payload.paths, true);
  });
}
