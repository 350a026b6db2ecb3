// The yes/cancel question over the whole window; one modal element, made on first use.
import { t } from '../core.js';

let modal = null;
let settle = null;

function ensureModal() {
  if (modal) return modal;
  modal = document.createElement('div');
  modal.className = 'confirm-overlay';
  modal.hidden = true;
  modal.innerHTML = `
    <div class="confirm-card" role="dialog" aria-modal="true">
      <div class="confirm-title"></div>
      <div class="confirm-text"></div>
      <div class="confirm-buttons">
        <button type="button" class="confirm-yes" id="confirmYes"></button>
        <button type="button" class="confirm-cancel" id="confirmCancel"></button>
      </div>
    </div>`;
  modal.querySelector('.confirm-yes').addEventListener('click', () => answer(true));
  modal.querySelector('.confirm-cancel').addEventListener('click', () => answer(false));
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
  element.hidden = false;
  requestAnimationFrame(() => element.classList.add('visible'));
  return new Promise((resolve) => {
    settle = resolve;
  });
}
