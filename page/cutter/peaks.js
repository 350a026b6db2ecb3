// The waveform's peak pyramid and the columns drawn from it: one column per pixel, each the loudest
// amplitude of the stretch of media under that pixel, whatever the zoom.
import { xToTime } from './geometry.js';

// Level 0 holds the amplitudes; each level above holds the larger of each pair of the level below (an odd
// last entry is carried up alone), up to a level of one entry.
export function peakPyramid(amplitudes) {
  const levels = [Float32Array.from(amplitudes)];
  while (levels[levels.length - 1].length > 1) {
    const below = levels[levels.length - 1];
    const above = new Float32Array(Math.ceil(below.length / 2));
    for (let i = 0; i < above.length; i += 1) {
      const a = below[2 * i];
      const b = 2 * i + 1 < below.length ? below[2 * i + 1] : a;
      above[i] = a > b ? a : b;
    }
    levels.push(above);
  }
  return { count: amplitudes.length, levels };
}

// The loudest amplitude with an index in [from, to) (whole numbers within 0 … count), 0 for an empty range:
// at most two entries per level.
export function peakOver(pyramid, from, to) {
  let lo = Math.max(0, from);
  let hi = Math.min(pyramid.count, to);
  let best = 0;
  for (let level = 0; lo < hi; level += 1) {
    const entries = pyramid.levels[level];
    if (lo & 1) {
      if (entries[lo] > best) best = entries[lo];
      lo += 1;
    }
    if (hi & 1) {
      hi -= 1;
      if (entries[hi] > best) best = entries[hi];
    }
    lo >>= 1;
    hi >>= 1;
  }
  return best;
}

// The columns of a view `width` CSS px wide drawn with `scale` device pixels per CSS pixel: device column c
// covers x in [c ÷ scale, (c + 1) ÷ scale) and gets the loudest amplitude of the media under it (at least the
// amplitude its stretch starts in). Columns outside the media are left out: {first, count, peaks, times} with
// peaks[k] and the media time at the middle of device column first + k, for k < count. Given `into` (an
// object the caller keeps from frame to frame), its arrays are reused while they are long enough and may be
// longer than count; without it they are new and exactly count long.
export function viewColumns(pyramid, { width, viewStart, viewEnd, duration, scale = 1 }, into = null) {
  const n = pyramid.count;
  const columns = Math.max(0, Math.ceil(width * scale));
  if (n === 0 || !(duration > 0) || !(viewEnd > viewStart) || columns === 0 || !(scale > 0)) {
    return { first: 0, count: 0, peaks: new Float32Array(0), times: new Float64Array(0) };
  }
  const timeAt = (c) => xToTime(c / scale, viewStart, viewEnd, width);
  const indexAt = (time) => (time / duration) * n;
  let first = 0;
  while (first < columns && timeAt(first + 1) <= 0) first += 1;
  let last = columns - 1;
  while (last >= first && timeAt(last) >= duration) last -= 1;
  const count = Math.max(0, last - first + 1);
  if (into && !(into.peaks?.length >= count)) {
    into.peaks = new Float32Array(count);
    into.times = new Float64Array(count);
  }
  const peaks = into ? into.peaks : new Float32Array(count);
  const times = into ? into.times : new Float64Array(count);
  for (let k = 0; k < count; k += 1) {
    const c = first + k;
    const start = Math.max(0, timeAt(c));
    const end = Math.min(duration, timeAt(c + 1));
    const from = Math.min(n - 1, Math.floor(indexAt(start)));
    const to = Math.max(from + 1, Math.ceil(indexAt(end)));
    peaks[k] = peakOver(pyramid, from, to);
    times[k] = (start + end) / 2;
  }
  return { first, count, peaks, times };
}
