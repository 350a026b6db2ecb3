// Geometry of the waveform canvas: time <-> x, ruler steps, column heights, zoom and pan of the view.
// Free of the DOM so it also runs under node.

export const MARGIN = 8;
export const MAX_ZOOM = 300;
// How close (px) the pointer must be to a handle to grab it.
export const HANDLE_REACH = 15;

export function timeToX(t, viewStart, viewEnd, width) {
  return MARGIN + ((t - viewStart) / (viewEnd - viewStart)) * (width - 2 * MARGIN);
}

export function xToTime(x, viewStart, viewEnd, width) {
  const usable = width - 2 * MARGIN;
  if (usable <= 0) return viewStart;
  return viewStart + ((x - MARGIN) / usable) * (viewEnd - viewStart);
}

const LONG_STEPS = [10, 30, 60, 120, 300, 600];

// Seconds between ruler lines for a view `span` seconds wide.
export function rulerStep(span) {
  if (span < 0.005) return 0.0005;
  if (span < 0.015) return 0.002;
  if (span < 0.05) return 0.005;
  if (span < 0.15) return 0.02;
  if (span < 0.5) return 0.05;
  if (span < 1.5) return 0.2;
  if (span < 4) return 0.5;
  if (span <= 15) return 1;
  if (span <= 45) return 5;
  const perLine = span / 8;
  const step = LONG_STEPS.find((s) => s >= perLine);
  return step ?? Math.ceil(perLine / 600) * 600;
}

// Decimals of the ruler's labels for a step.
export function rulerDecimals(step) {
  if (step < 0.001) return 4;
  if (step < 0.01) return 3;
  return 2;
}

// The times of the ruler lines: every multiple of `step` within the view.
export function rulerTimes(viewStart, viewEnd, step) {
  const times = [];
  if (!(step > 0) || !(viewEnd >= viewStart)) return times;
  for (let k = Math.ceil(viewStart / step - 1e-9); k * step <= viewEnd + 1e-9; k += 1) times.push(k * step + 0);
  return times;
}

// Drawn height of a column for an amplitude on a canvas `height` px high.
export function barHeight(amplitude, height) {
  return Math.max(2, amplitude * (height - 30));
}

function clampViewStart(viewStart, span, duration) {
  return Math.max(0, Math.min(viewStart, duration - span));
}

// The view after a wheel turn at pointer x: zoom x1.15 upwards, x0.85 downwards, within 1..300.
// Null when the zoom does not change.
export function zoomView({ zoom, deltaY, pointerX, width, viewStart, viewEnd, duration }) {
  const next = Math.min(MAX_ZOOM, Math.max(1, zoom * (deltaY < 0 ? 1.15 : 0.85)));
  if (next === zoom) return null;
  const span = duration / next;
  const anchor = xToTime(pointerX, viewStart, viewEnd, width);
  let start = anchor - (pointerX / width) * span;
  start = Math.min(Math.max(start, 0), duration - span);
  return { zoom: next, viewStart: start, viewEnd: start + span };
}

// The view moved by `seconds`, keeping the span of the zoom.
export function panView({ zoom, viewStart, viewEnd, duration }, seconds) {
  const start = clampViewStart(viewStart + seconds, viewEnd - viewStart, duration);
  return { viewStart: start, viewEnd: start + duration / zoom };
}

// Seconds a Shift- or sideways wheel turn moves the view.
export function wheelPanSeconds(deltaX, deltaY, span) {
  const delta = deltaY !== 0 ? deltaY : deltaX;
  return (delta * 0.05 * span) / 100;
}

// The view during a right-button drag: `travel` px since the button went down from `startView`.
export function dragPanView({ zoom, viewEnd, viewStart, duration }, startView, travel, width) {
  const span = viewEnd - viewStart;
  const start = clampViewStart(startView - (travel / width) * span, span, duration);
  return { viewStart: start, viewEnd: start + duration / zoom };
}

// Which handle a press at x grabs: "start", "end", or null when both are farther than HANDLE_REACH.
export function handleAt(x, startX, endX) {
  const toStart = Math.abs(x - startX);
  const toEnd = Math.abs(x - endX);
  if (toStart > HANDLE_REACH && toEnd > HANDLE_REACH) return null;
  return toStart < toEnd ? 'start' : 'end';
}
