// Page-wide guards: developer shortcuts and the context menu are suppressed, outside links open
// in the system's default handler.
import { openUrl } from '../bridge.js';

const EXTERNAL_PROTOCOLS = new Set(['http:', 'https:', 'mailto:', 'tel:']);

// True for F12, Ctrl+Shift+I/C/J and Ctrl+U (either letter case).
export function isSuppressedKey(event) {
  if (event.key === 'F12') return true;
  const key = String(event.key || '').toLowerCase();
  if (event.ctrlKey && event.shiftKey && (key === 'i' || key === 'c' || key === 'j')) return true;
  if (event.ctrlKey && !event.shiftKey && key === 'u') return true;
  return false;
}

// True when a click on this link must leave the page for the system's handler.
export function opensExternally(event, anchor) {
  if (event.button !== 0) return false;
  const newWindow = !event.metaKey && !event.altKey && anchor.target === '_blank';
  if (!newWindow && !event.ctrlKey && !event.shiftKey) return false;
  let url;
  try {
    url = new URL(anchor.href);
  } catch {
    return false;
  }
  return EXTERNAL_PROTOCOLS.has(url.protocol);
}

export function installGuards() {
  window.addEventListener('keydown', (event) => {
    if (isSuppressedKey(event)) {
      event.preventDefault();
      event.stopPropagation();
    }
  }, true);

  // Elements marked data-own-menu (the editor's waveform) keep their own context menu.
  document.addEventListener('contextmenu', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target && target.closest('[data-own-menu]')) return;
    event.preventDefault();
  });

  document.addEventListener('click', (event) => {
    const anchor = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!anchor || !opensExternally(event, anchor)) return;
    event.preventDefault();
    openUrl(anchor.href).catch((error) => console.error('Failed to open link:', error));
  }, true);
}
