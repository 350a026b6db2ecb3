// Short confirmations in a pill at the bottom of the window.
import { escapeHtml } from '../util.js';

let current = null;

export function showToast(text) {
  if (current) {
    clearTimeout(current.timer);
    current.element.remove();
  }
  const element = document.createElement('div');
  element.className = 'toast';
  element.setAttribute('role', 'status');
  element.innerHTML = `✅ ${escapeHtml(text)}`;
  document.body.appendChild(element);
  const entry = { element, timer: 0 };
  entry.timer = setTimeout(() => {
    element.remove();
    if (current === entry) current = null;
  }, 2500);
  current = entry;
}
