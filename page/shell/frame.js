// The frame around every screen: title bar with the drag region and the window buttons (Quit, minimise, close),
// the loader screen, and the footer.
import { state, t } from '../core.js';
import { escapeHtml } from '../util.js';
import { appWindow } from '../bridge.js';
import { requestQuit } from './quit.js';
import { toggleHelp } from './keys.js';

export function titleBarMarkup() {
  return `
    <div class="title-bar" id="titleBar">
      <img class="title-logo" src="logo.png" width="18" height="18" alt="" draggable="false">
      <span class="title-name">Plenatrix</span>
      <div class="title-buttons">
        <button type="button" id="keysBtn" class="title-btn" aria-keyshortcuts="?" aria-label="${escapeHtml(t('keysTitle'))}"
          title="${escapeHtml(t('keysTitle'))}"><span aria-hidden="true">?</span></button>
        <button type="button" id="quitBtn" class="title-btn" aria-keyshortcuts="Control+Q"
          aria-label="${escapeHtml(t('quitApp'))}" title="${escapeHtml(t('quitApp'))}"><span aria-hidden="true">⏻</span></button>
        <button type="button" id="minimizeBtn" class="title-btn" title="${escapeHtml(t('windowMinimize'))}"
          aria-label="${escapeHtml(t('windowMinimize'))}"><span aria-hidden="true">—</span></button>
        <button type="button" id="closeBtn" class="title-btn title-close" title="${escapeHtml(t('windowClose'))}"
          aria-label="${escapeHtml(t('windowClose'))}"><span aria-hidden="true">✕</span></button>
      </div>
    </div>`;
}

export function loaderMarkup() {
  return `
    <div class="loader-screen">
      <div class="loader-line"><div class="loader-sweep"></div></div>
      <div class="loader-text" id="loaderText">${escapeHtml(state.loaderText)}</div>
    </div>`;
}

export function footerMarkup() {
  return `
    <div class="footer">
      <div class="footer-col"></div>
      <div class="footer-col"></div>
      <div class="footer-col footer-version">v${escapeHtml(state.appVersion)}</div>
    </div>`;
}

function report(what) {
  return (error) => console.error(`Window ${what} failed:`, error);
}

export function bindFrame(root) {
  const bar = root.querySelector('#titleBar');
  bar?.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.target instanceof Element && event.target.closest('button'))) return;
    appWindow.startDragging().catch(report('drag'));
  });
  root.querySelector('#quitBtn')?.addEventListener('click', requestQuit);
  root.querySelector('#keysBtn')?.addEventListener('click', toggleHelp);
  root.querySelector('#minimizeBtn')?.addEventListener('click', () => appWindow.minimize().catch(report('minimize')));
  root.querySelector('#closeBtn')?.addEventListener('click', () => appWindow.close().catch(report('close')));
}
