// Quitting the application from the window: the title bar's Quit button and Ctrl+Q, and the question
// the host asks through "quit-requested" when jobs are still running.
import { t } from '../core.js';
import { appWindow, listen } from '../bridge.js';
import { confirmDialog } from './confirm_dialog.js';

// Asks the host to end the application; with jobs running it asks back through "quit-requested".
export function requestQuit() {
  appWindow.quit(false).catch((error) => console.error('Window quit failed:', error));
}

async function askToQuit() {
  if (await confirmDialog(t('quitTitle'), t('quitRunningJobs'), t('quitApp'))) {
    appWindow.quit(true).catch((error) => console.error('Window quit failed:', error));
  }
}

// Ctrl+Q quits wherever the focus is; the host's question is answered in the page's dialog.
export function installQuit() {
  document.addEventListener('keydown', (event) => {
    if (!event.ctrlKey || event.altKey || event.metaKey || event.key.toLowerCase() !== 'q') return;
    event.preventDefault();
    requestQuit();
  });
  listen('quit-requested', () => {
    askToQuit();
  });
}
