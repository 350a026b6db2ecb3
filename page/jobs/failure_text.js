// What the user reads of a job's failure: the explanation of a known tool error, else the failure's
// last meaningful line, translated where the page knows the host's template.
import { hostErrorText } from '../core.js';
import { explainFailure } from '../failures.js';

// { text, hint } for a failure's raw message.
export function failureText(message) {
  const explained = explainFailure(String(message ?? ''));
  return { text: explained.code ? explained.text : hostErrorText(explained.text), hint: explained.hint ?? null };
}
