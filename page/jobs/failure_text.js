// What the user reads of a job's failure: the explanation of the reason the host found (a row of
// core/failure_explanations.json, its texts in the catalogue), else the failure's last meaningful line, told
// through its catalogue entry when the line is the whole message.
import { t, hostErrorText } from '../core.js';
import { CATALOGUE } from '../i18n/index.js';

// The catalogue key of a reason's explanation: "private_video" -> "failurePrivateVideo".
function explanationKey(reason) {
  return `failure${String(reason).split('_').map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join('')}`;
}

// { text, hint } for a failure {message, line, key, args} and its reason (a row's code, or null).
export function failureText(failure, reason = null) {
  const key = reason ? explanationKey(reason) : '';
  if (key && Object.hasOwn(CATALOGUE.en, key)) {
    const hintKey = `${key}Hint`;
    return { text: t(key), hint: Object.hasOwn(CATALOGUE.en, hintKey) ? t(hintKey) : null };
  }
  const message = String(failure?.message ?? '');
  const line = String(failure?.line ?? '');
  const whole = line === message.trim();
  return { text: hostErrorText({ text: line, key: whole ? failure?.key : null, args: failure?.args }), hint: null };
}
