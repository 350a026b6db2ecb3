// The hub every screen imports: the state, the text lookup in the current language, and `render`.
import { state } from './state.js';
import { lookupText } from './i18n/index.js';

export { state };

// The current language's text of a catalogue key.
export function t(key) {
  return lookupText(state.language, key);
}

let renderer = () => {};

// Installed once by the shell; screens only call `render`.
export function setRenderer(fn) {
  renderer = fn;
}

// Rebuilds the page from state.
export function render() {
  renderer();
}
