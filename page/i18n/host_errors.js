// Error texts the host (and the page's bridge) write in English, shown in the page's language: a failure that
// names its catalogue entry (`key`, with the values of its "{}" slots in `args`) is told through that entry,
// anything else as written.
import { CATALOGUE, lookupText, fillText } from './index.js';

// The text of a failure {text, key, args} in `language`: the entry's translation with the slots filled, or the
// English text itself when the failure names no entry the catalogue holds.
export function translateHostError(language, { text, key, args } = {}) {
  const english = String(text ?? '');
  if (typeof key !== 'string' || !Object.hasOwn(CATALOGUE.en, key)) return english;
  return fillText(lookupText(language, key), Array.isArray(args) ? args.map(String) : []);
}
