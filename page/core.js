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

// Marks the main panel busy with a job of `kind` ("load" or "direct") and clears the error line.
export function beginJob(kind) {
  state.busy = true;
  state.busyKind = kind;
  state.errorText = '';
  render();
}

// Ends the main panel's job; the caller renders once the rest of its state is updated.
export function endJob() {
  state.busy = false;
  state.busyKind = null;
}
