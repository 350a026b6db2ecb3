// Short confirmations in a pill at the bottom of the window: one notice, or a few lines said together (what
// was saved, and that the clipboard now holds it).
import { escapeHtml } from '../util.js';

const SHOWN_MS = 2500;
let current = null;

function show(lines) {
  if (current) {
    clearTimeout(current.timer);
    current.element.remove();
  }
  const element = document.createElement('div');
  element.className = 'toast';
  element.setAttribute('role', 'status');
  element.innerHTML = lines.map((line, index) => (index === 0
    ? `✅ ${escapeHtml(line)}`
    : `<div class="toast-line">${escapeHtml(line)}</div>`)).join('');
  document.body.appendChild(element);
  const entry = { element, lines, timer: 0 };
  entry.timer = setTimeout(() => {
    element.remove();
    if (current === entry) current = null;
  }, SHOWN_MS);
  current = entry;
}

// Shows `text` in place of whatever the pill said.
export function showToast(text) {
  show([text]);
}

// Adds `text` under what the pill says now (shown again for its full time), or shows it alone.
export function addToToast(text) {
  if (!current) return show([text]);
  if (current.lines.includes(text)) return undefined;
  return show([...current.lines, text]);
}
