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

// A 2D context that counts what is drawn.
function countingContext(width, height) {
  const counts = { rect: 0, fill: 0, roundRect: 0, fillRect: 0, rects: [] };
  const ctx = {
    canvas: { width, height },
    getTransform: () => ({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }),
    rect: (...box) => {
      counts.rect += 1;
      counts.rects.push(box);
    },
    fill: () => { counts.fill += 1; },
    roundRect: () => { counts.roundRect += 1; },
    fillRect: () => { counts.fillRect += 1; },
  };
  for (const name of ['clearRect', 'fillText', 'beginPath', 'moveTo', 'lineTo', 'closePath', 'stroke', 'save',
    'restore', 'setLineDash', 'setTransform', 'drawImage']) ctx[name] = () => {};
  return { ctx, counts };
}

test('the waveform is drawn as two filled paths of whole-pixel columns, at any zoom', () => {
  const n = 35000;
  const duration = n / 60;
  const amplitudes = series(n);
  for (const zoom of [1, 300]) {
    const span = duration / zoom;
    const viewStart = Math.min(duration - span, duration * 0.45);
    const { ctx, counts } = countingContext(950, 110);
    drawWaveform(ctx, 950, 110, {
      amplitudes, mediaDuration: duration, selectionStart: viewStart + span * 0.3, selectionEnd: viewStart + span * 0.7,
      cuts: [], viewStart, viewEnd: viewStart + span, playhead: null,
    });
    // Whole pixels only, side by side without overlap, covering every column of the media in view once.
    const columns = viewColumns(peakPyramid(amplitudes), { width: 950, viewStart, viewEnd: viewStart + span, duration });
    assert.ok(counts.rects.every((box) => box.every(Number.isInteger)), `zoom ${zoom}`);
    const covered = counts.rects.map(([x, , w]) => [x, x + w]).sort((a, b) => a[0] - b[0]);
    for (let i = 1; i < covered.length; i += 1) assert.ok(covered[i][0] >= covered[i - 1][1], `zoom ${zoom}: overlap`);
    assert.equal(covered.reduce((sum, [a, b]) => sum + b - a, 0), columns.peaks.length, `zoom ${zoom}`);
    assert.ok(counts.rect <= columns.peaks.length, `zoom ${zoom}: ${counts.rect} rectangles`);
    // Each rectangle's height is its columns' loudest amplitude.
    for (const [x, y, w, h] of counts.rects) {
      assert.equal(h, Math.round(barHeight(columns.peaks[x - columns.first], 110)), `zoom ${zoom}, x ${x}`);
      assert.equal(y, Math.round(55 - h / 2));
      assert.ok(w >= 1);
    }
    // The two column paths, and the two handles' rounded rectangles (filled together per handle).
    assert.equal(counts.fill, 2 + 2, `zoom ${zoom}`);
    assert.equal(counts.roundRect, 4, `zoom ${zoom}`);
  }
});
