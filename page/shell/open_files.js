// Files a launch asked the window to open (`plenatrix FILE…`, a file manager's "Open With"): one goes into
// the Convert tab's input, several into the Batch tab's list, by the same routing as dropped files.
import { state, render, showError, clearError } from '../core.js';
import { appWindow, listen, onEventsConnected, CommandError } from '../bridge.js';
import { routeDroppedPaths } from './drop.js';
import { switchTab } from '../screens/main_panel.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const strings = (list) => (Array.isArray(list) ? list.filter((p) => typeof p === 'string' && p !== '') : []);

// Puts the files on their tab; the paths with nothing there are named on the error line.
export function showOpenedFiles(opened) {
  const paths = strings(opened?.paths);
  const missing = strings(opened?.missing);
  if (paths.length === 0 && missing.length === 0) return;
  if (paths.length > 0) {
    const tab = paths.length === 1 ? 'single' : 'batch';
    if (state.activeTab !== tab) switchTab(tab);
    routeDroppedPaths(paths, true);
  }
  clearError();
  if (missing.length > 0) {
    const named = missing.join(', ');
    showError(new CommandError(`File not found: ${named}`, 'not_found', 'hostFileNotFound', [named]));
  }
  render();
}

let waiting = null;  // the latest files taken, until the panel is free for them

// The Cutter tab's load into the editor, and the editor itself, keep their medium: the files wait until they are
// done. Other running jobs took their input when they started, so the files go in at once.
async function showWhenFree(opened) {
  const first = waiting === null;
  waiting = opened;
  if (!first) return;
  while (state.busy || state.editorOpen) await sleep(250);
  const latest = waiting;
  waiting = null;
  showOpenedFiles(latest);
}

async function takeOpenedFiles() {
  let opened;
  try {
    opened = await appWindow.takeOpenedFiles();
  } catch (error) {
    console.error('Failed to take the opened files:', error);
    return;
  }
  if (strings(opened?.paths).length > 0 || strings(opened?.missing).length > 0) await showWhenFree(opened);
}

// Takes the files of the launch that started the window once the event socket is open, and those of
// every later launch when the host says "open-files".
export function listenOpenedFiles() {
  listen('open-files', takeOpenedFiles);
  onEventsConnected(takeOpenedFiles);
}
