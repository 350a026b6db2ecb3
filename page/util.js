// Small text helpers shared by every screen; free of the DOM so they also run under node.

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#039;' };

// Makes any text safe to place inside markup or an attribute value.
export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// A text's leading pictographs (with their variation selectors and joiners), as in "📄 Convert".
const LEADING_EMOJI = /^((?:[\p{Extended_Pictographic}\u2B05\u2795]\uFE0F?\u200D?)+)\s*/u;

// The text without its leading pictographs: what a screen reader should say.
export function spokenText(text) {
  return String(text ?? '').replace(LEADING_EMOJI, '');
}

// Markup of a label whose leading pictographs are shown but left out of its accessible name.
export function labelMarkup(text) {
  const value = String(text ?? '');
  const match = LEADING_EMOJI.exec(value);
  if (!match) return escapeHtml(value);
  return `<span aria-hidden="true">${escapeHtml(match[0])}</span>${escapeHtml(value.slice(match[0].length))}`;
}

// Keeps a path short enough for the destination box: head, "...", tail.
export function shortenPath(path, limit = 28) {
  const chars = Array.from(String(path ?? ''));
  if (chars.length <= limit) return chars.join('');
  const keep = Math.floor((limit - 3) / 2);
  return `${chars.slice(0, keep).join('')}...${chars.slice(chars.length - keep).join('')}`;
}

// The text of a rejected invocation or a thrown error, as the user should see it.
export function errorMessage(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
