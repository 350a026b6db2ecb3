// The waveform canvas's geometry: coordinates, ruler steps, column heights, zoom and pan, as tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  timeToX, xToTime, rulerStep, rulerDecimals, rulerTimes, barHeight, zoomView, panView,
  wheelPanSeconds, dragPanView, handleAt,
} from '../../page/cutter/geometry.js';

const close = (actual, expected, label) => assert.ok(Math.abs(actual - expected) < 1e-9, `${label}: ${actual} != ${expected}`);

test('time and x map onto each other inside the 8-px margins', () => {
  close(timeToX(0, 0, 10, 116), 8, 'view start');
  close(timeToX(10, 0, 10, 116), 108, 'view end');
  close(timeToX(5, 0, 10, 116), 58, 'middle');
  close(timeToX(25, 20, 30, 116), 58, 'shifted view');
  close(xToTime(58, 20, 30, 116), 25, 'back');
  close(xToTime(50, 3, 9, 16), 3, 'no usable width gives the view start');
  close(xToTime(50, 3, 9, 10), 3, 'negative usable width gives the view start');
});

test('ruler steps and label decimals follow the view span', () => {
  const cases = [
    [0.001, 0.0005, 4], [0.01, 0.002, 3], [0.03, 0.005, 3], [0.1, 0.02, 2], [0.3, 0.05, 2], [1, 0.2, 2],
    [3, 0.5, 2], [4, 1, 2], [15, 1, 2], [15.5, 5, 2], [30, 5, 2], [45, 5, 2], [60, 10, 2], [200, 30, 2],
    [400, 60, 2], [600, 120, 2], [2000, 300, 2], [4800, 600, 2], [6000, 1200, 2], [36000, 4800, 2],
  ];
  for (const [span, step, decimals] of cases) {
    assert.equal(rulerStep(span), step, `span ${span}`);
    assert.equal(rulerDecimals(rulerStep(span)), decimals, `decimals for span ${span}`);
  }
});

test('ruler lines sit on every multiple of the step inside the view', () => {
  assert.deepEqual(rulerTimes(0, 30, 5), [0, 5, 10, 15, 20, 25, 30]);
  assert.deepEqual(rulerTimes(3, 16, 5), [5, 10, 15]);
  assert.deepEqual(rulerTimes(0, 600, 120), [0, 120, 240, 360, 480, 600]);
  const fine = rulerTimes(1.001, 1.011, 0.002);
  assert.equal(fine.length, 5);
  close(fine[0], 1.002, 'first fine line');
  close(fine[4], 1.010, 'last fine line');
});

test('bar heights leave 30 px and never drop below 2 px', () => {
  close(barHeight(0.5, 110), 40, 'half');
  close(barHeight(0.85, 110), 68, 'loudest');
  close(barHeight(0, 110), 2, 'silence');
});

test('wheel zoom anchors at the pointer and stops at 1 and 300', () => {
  const base = { pointerX: 475, width: 950, duration: 100 };
  const inward = zoomView({ ...base, zoom: 1, deltaY: -100, viewStart: 0, viewEnd: 100 });
  close(inward.zoom, 1.15, 'zoom in');
  const span = 100 / 1.15;
  const anchor = xToTime(475, 0, 100, 950);
  close(inward.viewStart, anchor - 0.5 * span, 'view start keeps the pointer time');
  close(inward.viewEnd - inward.viewStart, span, 'span');
  assert.equal(zoomView({ ...base, zoom: 1, deltaY: 100, viewStart: 0, viewEnd: 100 }), null, 'no zoom out below 1');
  assert.equal(zoomView({ ...base, zoom: 300, deltaY: -100, viewStart: 10, viewEnd: 10 + 1 / 3 }), null, 'no zoom past 300');
  close(zoomView({ ...base, zoom: 280, deltaY: -1, viewStart: 10, viewEnd: 10 + 100 / 280 }).zoom, 300, 'capped at 300');
  const edge = zoomView({ ...base, pointerX: 949, zoom: 2, deltaY: -1, viewStart: 50, viewEnd: 100 });
  close(edge.viewEnd, 100, 'clamped at the end');
  const left = zoomView({ ...base, pointerX: 0, zoom: 2, deltaY: -1, viewStart: 0, viewEnd: 50 });
  close(left.viewStart, 0, 'clamped at 0');
});

test('panning keeps the span and the view inside the medium', () => {
  const view = { zoom: 4, viewStart: 10, viewEnd: 35, duration: 100 };
  close(panView(view, 5).viewStart, 15, 'pan right');
  close(panView(view, -50).viewStart, 0, 'clamped left');
  close(panView(view, 500).viewStart, 75, 'clamped right');
  close(panView(view, 500).viewEnd, 100, 'end follows');
  const whole = { zoom: 1, viewStart: 0, viewEnd: 100, duration: 100 };
  close(panView(whole, 30).viewStart, 0, 'zoom 1 does not pan');
  close(wheelPanSeconds(0, 100, 25), 1.25, 'vertical delta');
  close(wheelPanSeconds(-40, 0, 25), -0.5, 'horizontal delta when there is no vertical one');
  close(dragPanView(view, 10, 95, 950).viewStart, 10 - 2.5, 'right-drag right moves the view left');
  close(dragPanView(view, 10, -950 * 10, 950).viewStart, 75, 'right-drag clamped');
});

test('a press grabs the nearer handle within 15 px, else nothing', () => {
  const cases = [
    [100, 100, 300, 'start'], [114, 100, 300, 'start'], [116, 100, 300, null], [290, 100, 300, 'end'],
    [200, 100, 300, null], [105, 100, 110, 'end'], [104, 100, 110, 'start'], [100, 100, 100, 'end'],
  ];
  for (const [x, startX, endX, expected] of cases) assert.equal(handleAt(x, startX, endX), expected, `${x} ${startX} ${endX}`);
});
