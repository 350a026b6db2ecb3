// The hub every screen imports: the state, the text lookup in the current language, and `render`.
import { state } from './state.js';
import { lookupText, fillText } from './i18n/index.js';
import { translateHostError } from './i18n/host_errors.js';
import { errorMessage } from './util.js';

export { state };

// The current language's text of a catalogue key, its "{}" slots filled with `values` in order.
export function t(key, ...values) {
  return fillText(lookupText(state.language, key), values);
}

// A failure of the host (or of the bridge), {text, key, args}, in the current language where it names its
// catalogue entry; otherwise as the host wrote it.
export function hostErrorText(failure) {
  return translateHostError(state.language, failure);
}

// What the user reads of a failure: a thrown error's or a rejected invocation's text, translated.
export function shownError(error) {
  return hostErrorText({ text: errorMessage(error), key: error?.key, args: error?.args });
}

// A failure the page finds itself (a bad link, a bad path): shown by its catalogue key, so the
// error line follows the language; the message stays English for logs.
export class PageError extends Error {
  constructor(key) {
    super(lookupText('en', key));
    this.key = key;
  }
}

// Puts a failure on the main panel's error line: the page's own by key, the host's by its English
// text and catalogue entry (translated when the line is drawn, so a language change takes effect at once).
export function showError(error) {
  const own = error instanceof PageError;
  state.errorKey = own ? error.key : '';
  state.errorText = own ? '' : errorMessage(error);
  state.errorHostKey = !own && typeof error?.key === 'string' ? error.key : '';
  state.errorArgs = !own && Array.isArray(error?.args) ? error.args : [];
  state.errorJobId = '';
}

export function clearError() {
  state.errorKey = '';
  state.errorText = '';
  state.errorHostKey = '';
  state.errorArgs = [];
  state.errorJobId = '';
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

// Marks the Cutter tab busy with a job of `kind` ("load": fetching a link for the editor, or "direct")
// and clears the error line; it holds that tab's buttons only, other work goes on meanwhile.
export function beginJob(kind) {
  state.busy = true;
  state.busyKind = kind;
  clearError();
  render();
}

// Ends the Cutter tab's job; the caller renders once the rest of its state is updated.
export function endJob() {
  state.busy = false;
  state.busyKind = null;
}
