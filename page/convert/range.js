// The optional start and end of a Convert download, in the Cutter's notation ("90", "1:30", "01:20:00",
// decimals in the last part); DOM-free.

const PART = '\\d+(?:\\.\\d+)?';
const CLOCK = new RegExp(`^(?:(?:(\\d+):)?(\\d+):)?(${PART})$`);

// The seconds a time text stands for, or null when it is not one. Minutes and seconds after a larger part stay
// below 60 ("1:75" is no time).
export function rangeSeconds(text) {
  const match = CLOCK.exec(String(text ?? '').trim());
  if (!match) return null;
  const [, hours, minutes, seconds] = match;
  const s = Number(seconds);
  if (minutes !== undefined && s >= 60) return null;
  if (hours !== undefined && Number(minutes) >= 60) return null;
  return Number(hours ?? 0) * 3600 + Number(minutes ?? 0) * 60 + s;
}

// The `rangeStart` and `rangeEnd` a pair of fields gives: {ok: true, rangeStart, rangeEnd} (each the trimmed text,
// or null for an empty field), or {ok: false, key, field}: the catalogue key of what is wrong and the field to fix.
export function checkRange(startText, endText) {
  const start = String(startText ?? '').trim();
  const end = String(endText ?? '').trim();
  const startSeconds = start === '' ? null : rangeSeconds(start);
  const endSeconds = end === '' ? null : rangeSeconds(end);
  if (start !== '' && startSeconds === null) return { ok: false, key: 'rangeBadTime', field: 'start' };
  if (end !== '' && endSeconds === null) return { ok: false, key: 'rangeBadTime', field: 'end' };
  if (endSeconds !== null && endSeconds <= (startSeconds ?? 0)) return { ok: false, key: 'rangeEndBeforeStart', field: 'end' };
  return { ok: true, rangeStart: start === '' ? null : start, rangeEnd: end === '' ? null : end };
}
