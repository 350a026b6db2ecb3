// The yes/cancel question over the whole window; one modal element, made on first use.
import { t } from '../core.js';

let modal = null;
let settle = null;
let returnFocus = null;  // the element that had the focus before the question

function ensureModal() {
  if (modal) return modal;
  modal = document.createElement('div');
  modal.className = 'confirm-overlay';
  modal.hidden = true;
  modal.innerHTML = `
    <div class="confirm-card" role="alertdialog" aria-modal="true" aria-labelledby="confirmTitle"
      aria-describedby="confirmText">
      <div class="confirm-title" id="confirmTitle"></div>
      <div class="confirm-text" id="confirmText"></div>
      <div class="confirm-buttons">
        <button type="button" class="confirm-yes" id="confirmYes"></button>
        <button type="button" class="confirm-cancel" id="confirmCancel"></button>
      </div>
    </div>`;
  modal.querySelector('.confirm-yes').addEventListener('click', () => answer(true));
  modal.querySelector('.confirm-cancel').addEventListener('click', () => answer(false));
  // Escape answers Cancel; Tab stays on the two buttons.
  modal.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      answer(false);
    } else if (event.key === 'Tab') {
      const buttons = [...modal.querySelectorAll('button')];
      const at = buttons.indexOf(document.activeElement);
      event.preventDefault();
      buttons[(at + (event.shiftKey ? buttons.length - 1 : 1)) % buttons.length].focus();
    }
  });
  document.body.appendChild(modal);
  return modal;
}

function answer(value) {
  const resolve = settle;
  settle = null;
  modal.classList.remove('visible');
  setTimeout(() => {
    if (!settle) modal.hidden = true;
  }, 200);
  const back = returnFocus;
  returnFocus = null;
  if (back && back.isConnected && typeof back.focus === 'function') back.focus();
  if (resolve) resolve(value);
}

// Resolves to true for "Yes" (or `yesLabel`, naming what it does) and false for "Cancel".
export function confirmDialog(title, text, yesLabel = t('confirmYes')) {
  const element = ensureModal();
  if (settle) settle(false);
  element.querySelector('.confirm-title').textContent = title;
  element.querySelector('.confirm-text').textContent = text;
  element.querySelector('.confirm-yes').textContent = yesLabel;
  element.querySelector('.confirm-cancel').textContent = t('cancelBtn');
  if (!settle) returnFocus = document.activeElement;
  element.hidden = false;
  element.querySelector('.confirm-yes').focus();
  requestAnimationFrame(() => element.classList.add('visible'));
  return new Promise((resolve) => {
    settle = resolve;
  });
}
