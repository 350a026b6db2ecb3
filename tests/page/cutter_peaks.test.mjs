// The waveform's peak pyramid and its one column per pixel: the loudest amplitude of every stretch, found
// through the pyramid, drawn as two filled paths at any zoom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { peakPyramid, peakOver, viewColumns } from '../../page/cutter/peaks.js';
import { xToTime, barHeight } from '../../page/cutter/geometry.js';
import { drawWaveform } from '../../page/cutter/canvas.js';

// A repeatable series of amplitudes in 0 … 0.85.
function series(n, seed = 7) {
  let x = seed;
  return Array.from({ length: n }, () => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return Math.fround((x / 2147483648) * 0.85);
  });
}

const bruteMax = (values, from, to) => values.slice(Math.max(0, from), to).reduce((a, b) => Math.max(a, b), 0);

test('the pyramid gives the loudest amplitude of any range', () => {
  for (const n of [1, 2, 3, 5, 37]) {
    const values = series(n, n);
    const pyramid = peakPyramid(values);
    for (let from = 0; from <= n; from += 1) {
      for (let to = from; to <= n; to += 1) {
        assert.equal(peakOver(pyramid, from, to), bruteMax(values, from, to), `n ${n}: [${from}, ${to})`);
      }
    }
  }
  const values = series(35000);
  const pyramid = peakPyramid(values);
  assert.equal(pyramid.levels.length, 17); // 35000 → … → 1
  for (const [from, to] of [[0, 35000], [12345, 12346], [1, 34999], [17000, 18191], [34990, 40000], [-5, 3]]) {
    assert.equal(peakOver(pyramid, from, to), bruteMax(values, from, to), `[${from}, ${to})`);
  }
});

test('one column per pixel holds the loudest amplitude under it, at zoom 1 and 300', () => {
  // Quiet everywhere but one lone amplitude: a stride through the amplitudes would step over it.
  const n = 35000;
  const duration = n / 60;
  const values = new Array(n).fill(0.1);
  values[12345] = 0.85;
  const pyramid = peakPyramid(values);
  const whole = viewColumns(pyramid, { width: 950, viewStart: 0, viewEnd: duration, duration });
  assert.equal(whole.first, 8); // the margin
  assert.equal(whole.peaks.length, 934);
  assert.equal(whole.peaks.filter((p) => p === Math.fround(0.85)).length, 1);
  const loudColumn = whole.peaks.indexOf(Math.fround(0.85)) + whole.first;
  const loudTime = (12345.5 / n) * duration;
  assert.ok(xToTime(loudColumn, 0, duration, 950) <= loudTime && loudTime <= xToTime(loudColumn + 1, 0, duration, 950));

  // Every column against the amplitudes under it, on a varied series, zoomed out and in.
  const varied = series(n);
  const variedPyramid = peakPyramid(varied);
  for (const zoom of [1, 7.3, 300]) {
    const span = duration / zoom;
    const viewStart = Math.min(duration - span, duration * 0.45);
    const view = { width: 950, viewStart, viewEnd: viewStart + span, duration };
    const columns = viewColumns(variedPyramid, view);
    assert.equal(columns.peaks.length, 950 - columns.first - (zoom === 1 ? 8 : 0), `zoom ${zoom}`);
    for (let k = 0; k < columns.peaks.length; k += 1) {
      const c = columns.first + k;
      const start = Math.max(0, xToTime(c, view.viewStart, view.viewEnd, 950));
      const end = Math.min(duration, xToTime(c + 1, view.viewStart, view.viewEnd, 950));
      const from = Math.floor((start / duration) * n);
      const to = Math.max(from + 1, Math.ceil((end / duration) * n));
      assert.equal(columns.peaks[k], bruteMax(varied, from, to), `zoom ${zoom}, column ${c}`);
    }
  }
  // Nothing to draw: no amplitudes, or an empty view.
  assert.equal(viewColumns(peakPyramid([]), { width: 950, viewStart: 0, viewEnd: 1, duration: 1 }).peaks.length, 0);
  assert.equal(viewColumns(pyramid, { width: 950, viewStart: 3, viewEnd: 3, duration }).peaks.length, 0);
});

test('columns written into kept arrays equal fresh ones, and the arrays are reused while long enough', () => {
  const n = 35000;
  const duration = n / 60;
  const pyramid = peakPyramid(series(n));
  const into = {};
  let kept = null;
  for (const [viewStart, viewEnd, scale] of [[0, duration, 2], [100, 102, 1], [0, duration, 1], [duration - 1, duration + 3, 1]]) {
    const view = { width: 950, viewStart, viewEnd, duration, scale };
    const fresh = viewColumns(pyramid, view);
    const reused = viewColumns(pyramid, view, into);
    assert.equal(reused.first, fresh.first, `${viewStart}…${viewEnd}`);
    assert.equal(reused.count, fresh.peaks.length);
    assert.deepEqual(Array.from(reused.peaks.subarray(0, reused.count)), Array.from(fresh.peaks));
    assert.deepEqual(Array.from(reused.times.subarray(0, reused.count)), Array.from(fresh.times));
    if (kept) assert.equal(reused.peaks, kept, 'the first, widest arrays are kept');
    kept = reused.peaks;
  }
});

// A 2D context that counts what is drawn and keeps the pixels put into it.
function countingContext(width, height, scale = 1) {
  const counts = { rect: 0, fill: 0, roundRect: 0, put: [] };
  const ctx = {
    canvas: { width: width * scale, height: height * scale },
    getTransform: () => ({ a: scale, b: 0, c: 0, d: scale, e: 0, f: 0 }),
    rect: () => { counts.rect += 1; },
    fill: () => { counts.fill += 1; },
    roundRect: () => { counts.roundRect += 1; },
    createImageData: (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
    putImageData: (image, x, y) => counts.put.push({ image, x, y }),
  };
  for (const name of ['clearRect', 'fillRect', 'fillText', 'beginPath', 'moveTo', 'lineTo', 'closePath', 'stroke',
    'save', 'restore', 'setLineDash', 'setTransform', 'drawImage']) ctx[name] = () => {};
  return { ctx, counts };
}

// The drawn height (px) and colour (RGBA) of each device column of an image.
function columnsOf(image) {
  const result = [];
  for (let x = 0; x < image.width; x += 1) {
    let height = 0;
    let colour = null;
    for (let y = 0; y < image.height; y += 1) {
      const at = 4 * (y * image.width + x);
      if (image.data[at + 3] === 0) continue;
      height += 1;
      colour = Array.from(image.data.slice(at, at + 4));
    }
    result.push({ height, colour });
  }
  return result;
}

test('the waveform is one pixel column per device pixel, put in one operation, at any zoom and scale', () => {
  const n = 35000;
  const duration = n / 60;
  const amplitudes = series(n);
  for (const [zoom, scale] of [[1, 1], [300, 1], [300, 2]]) {
    const span = duration / zoom;
    const viewStart = Math.min(duration - span, duration * 0.45);
    const view = { viewStart, viewEnd: viewStart + span };
    const selection = { selectionStart: viewStart + span * 0.3, selectionEnd: viewStart + span * 0.7 };
    const { ctx, counts } = countingContext(950, 110, scale);
    drawWaveform(ctx, 950, 110, { amplitudes, mediaDuration: duration, ...selection, ...view, cuts: [], playhead: null });
    // No path and no rectangle per amplitude: only the two handles' rounded rectangles are filled.
    assert.equal(counts.rect, 0, `zoom ${zoom}`);
    assert.equal(counts.roundRect, 4, `zoom ${zoom}`);
    assert.equal(counts.fill, 2, `zoom ${zoom}`);
    assert.equal(counts.put.length, 1, `zoom ${zoom}`);
    const { image } = counts.put[0];
    assert.deepEqual([image.width, image.height], [950 * scale, 110 * scale]);
    const drawn = columnsOf(image);
    const columns = viewColumns(peakPyramid(amplitudes), { width: 950, ...view, duration, scale });
    for (let c = 0; c < drawn.length; c += 1) {
      const k = c - columns.first;
      if (k < 0 || k >= columns.peaks.length) {
        assert.equal(drawn[c].height, 0, `zoom ${zoom}, column ${c} outside the media`);
        continue;
      }
      assert.equal(drawn[c].height, Math.round(barHeight(columns.peaks[k], 110) * scale), `zoom ${zoom}, column ${c}`);
      const time = columns.times[k];
      const inside = time >= selection.selectionStart && time <= selection.selectionEnd;
      assert.deepEqual(drawn[c].colour, inside ? [0, 170, 255, 217] : [255, 255, 255, 38], `zoom ${zoom}, column ${c}`);
    }
  }
});
