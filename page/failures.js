// Failures explained: the host's table of known tool errors (GET /failure-explanations.json) turned into a
// short text and a hint in the page's language; unknown errors keep their last meaningful line.

// The last line of `message` that says something.
export function lastMeaningfulLine(message) {
  const lines = String(message ?? '').split(/[\r\n]+/).map((line) => line.trim()).filter((line) => line !== '');
  return lines.length === 0 ? '' : lines[lines.length - 1];
}

export async function loadFailureTable() {}

// { code, text, hint } for a failure's raw message.
export function explainFailure(message) {
  return { code: null, text: lastMeaningfulLine(message), hint: null };
}
