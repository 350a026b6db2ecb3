// Small text helpers shared by every screen; free of the DOM so they also run under node.

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#039;' };

// Makes any text safe to place inside markup or an attribute value.
export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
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
