// The waveform canvas: drawing the ruler, bars, selection, cuts, playhead and handles for the
// visible time window, and the mouse on it (zoom, pan, seek, handle dragging, context menu).
import {
  timeToX, xToTime, rulerStep, rulerDecimals, rulerTimes, barHeight,
  zoomView, panView, wheelPanSeconds, dragPanView, handleAt, HANDLE_REACH,
} from './geometry.js';
import { formatTime } from './time.js';
import { peakPyramid, viewColumns } from './peaks.js';
import { t } from '../core.js';

const ACCENT = '#00aaff';
const PINK = '#ff0055';
const IDLE = 'rgba(255, 255, 255, 0.15)';

// The view as the geometry functions take it.
function viewOf(s) {
  return { zoom: s.zoom, viewStart: s.viewStart, viewEnd: s.viewEnd, duration: s.mediaDuration };
}

function clamp(value, low, high) {
  return Math.max(low, Math.min(high, value));
}

// The layer under the marks: the columns, the ruler and the centre line. It changes only with the view, the
// selection, the size and the amplitudes. While those change every frame (panning, zooming, dragging a
// handle) it is painted straight onto the canvas; once a frame repeats the previous one's, it is kept per
// context and every further such frame (the playhead moving while the media plays) copies it in one
// operation.
const baseLayers = new WeakMap();

// The peak pyramid of each amplitudes array, built once when it is first drawn.
const pyramids = new WeakMap();

function pyramidOf(amplitudes) {
  let pyramid = pyramids.get(amplitudes);
  if (!pyramid || pyramid.count !== amplitudes.length) {
    pyramid = peakPyramid(amplitudes);
    pyramids.set(amplitudes, pyramid);
  }
  return pyramid;
}

// The columns' colours as 32-bit RGBA pixels (byte order R, G, B, A in memory): outside the selection white
// at 15 %, inside it #00aaff at 85 %.
const asPixel = (bytes) => new Uint32Array(new Uint8ClampedArray(bytes).buffer)[0];
const IDLE_PIXEL = asPixel([255, 255, 255, 38]);
const SELECTED_PIXEL = asPixel([0, 170, 255, 217]);

// The 2D context of a waveform canvas (the editor's, its kept layer, the benchmarks'): kept in memory, not
// on the graphics card. WebKitGTK otherwise backs a canvas with a GPU surface on which every operation has a
// fixed cost of tens of microseconds and putting the pixel buffer or reading one back hundreds (a wait on the GPU);
// in memory the whole frame costs less than one of those.
export function waveformContext(canvas) {
  return canvas.getContext('2d', { willReadFrequently: true });
}

// The pixel buffer of each context with its 32-bit view and the columns' arrays, kept from frame to frame
// while its size stays.
const columnImages = new WeakMap();

// One column per device pixel, the loudest amplitude under it from the peak pyramid, written straight into
// a pixel buffer that replaces the canvas's pixels in one operation: no path, no rectangle per amplitude,
// whatever the zoom.
function putColumns(ctx, W, H, m) {
  const transform = ctx.getTransform();
  const scale = transform.a > 0 ? transform.a : 1;
  const deviceWidth = Math.max(1, Math.round(W * scale));
  const deviceHeight = Math.max(1, Math.round(H * scale));
  let kept = columnImages.get(ctx);
  if (!kept || kept.image.width !== deviceWidth || kept.image.height !== deviceHeight) {
    const image = ctx.createImageData(deviceWidth, deviceHeight);
    kept = { image, pixels: new Uint32Array(image.data.buffer, image.data.byteOffset, deviceWidth * deviceHeight),
      columns: {} };
    columnImages.set(ctx, kept);
  }
  const { image, pixels } = kept;
  pixels.fill(0);
  const columns = viewColumns(pyramidOf(m.amplitudes), {
    width: W, viewStart: m.viewStart, viewEnd: m.viewEnd, duration: m.mediaDuration, scale,
  }, kept.columns);
  const idle = IDLE_PIXEL;
  const selected = SELECTED_PIXEL;
  const mid = deviceHeight / 2;
  for (let k = 0; k < columns.count; k += 1) {
    const c = columns.first + k;
    if (c >= deviceWidth) break;
    const time = columns.times[k];
    const colour = time >= m.selectionStart && time <= m.selectionEnd ? selected : idle;
    const h = Math.min(deviceHeight, Math.round(barHeight(columns.peaks[k], H) * scale));
    const top = Math.max(0, Math.round(mid - h / 2));
    for (let y = top, end = Math.min(deviceHeight, top + h); y < end; y += 1) pixels[y * deviceWidth + c] = colour;
  }
  ctx.putImageData(image, Math.round(transform.e), Math.round(transform.f));
}

function paintBase(ctx, W, H, m) {
  ctx.clearRect(0, 0, W, H);
  const { viewStart, viewEnd } = m;
  const span = viewEnd - viewStart;
  const x = (time) => timeToX(time, viewStart, viewEnd, W);
  const amplitudes = m.amplitudes;
  const hasWave = amplitudes && amplitudes.length > 0 && m.mediaDuration > 0 && span > 0;
  // The columns first: their pixels replace the cleared canvas; the ruler and the centre line go over them.
  if (hasWave) putColumns(ctx, W, H, m);

  // Ruler.
  const step = rulerStep(span);
  const decimals = rulerDecimals(step);
  const ticks = rulerTimes(viewStart, viewEnd, step);
  ctx.fillStyle = 'rgba(255, 255, 255, 0.05)';
  for (const tick of ticks) ctx.fillRect(Math.round(x(tick)), 0, 1, H);
  ctx.fillStyle = '#888888';
  ctx.font = '9px sans-serif';
  ctx.textBaseline = 'alphabetic';
  for (const tick of ticks) ctx.fillText(formatTime(tick, decimals), x(tick) + 3, 12);
  if (!hasWave) return;

  // Centre line in three parts.
  const mid = H / 2;
  const left = clamp(x(m.selectionStart), 0, W);
  const right = clamp(x(m.selectionEnd), 0, W);
  ctx.fillStyle = IDLE;
  ctx.fillRect(0, mid - 0.75, left, 1.5);
  ctx.fillRect(right, mid - 0.75, W - right, 1.5);
  ctx.fillStyle = 'rgba(0, 170, 255, 0.4)';
  ctx.fillRect(left, mid - 0.75, Math.max(0, right - left), 1.5);
}

function drawBase(ctx, W, H, m) {
  const device = ctx.canvas;
  const transform = ctx.getTransform();
  const key = [W, H, device.width, device.height, transform.a, transform.b, transform.c, transform.d, transform.e,
    transform.f, m.viewStart, m.viewEnd, m.selectionStart, m.selectionEnd, m.mediaDuration].join(' ');
  let layer = baseLayers.get(ctx);
  if (!layer) {
    layer = { canvas: null, key: '', amplitudes: null, count: 0, lastKey: '' };
    baseLayers.set(ctx, layer);
  }
  const same = (k) => k === key && layer.amplitudes === m.amplitudes && layer.count === m.amplitudes?.length;
  if (!same(layer.key) && !same(layer.lastKey)) {
    layer.lastKey = key;
    layer.key = '';
    layer.amplitudes = m.amplitudes;
    layer.count = m.amplitudes?.length;
    paintBase(ctx, W, H, m);
    return;
  }
  if (!same(layer.key)) {
    layer.canvas ??= document.createElement('canvas');
    if (layer.canvas.width !== device.width) layer.canvas.width = device.width;
    if (layer.canvas.height !== device.height) layer.canvas.height = device.height;
    const layerCtx = waveformContext(layer.canvas);
    layerCtx.setTransform(transform);
    paintBase(layerCtx, W, H, m);
    layer.key = key;
    layer.amplitudes = m.amplitudes;
    layer.count = m.amplitudes?.length;
  }
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, device.width, device.height);
  ctx.drawImage(layer.canvas, 0, 0);
  ctx.restore();
}

// Draws the whole canvas from `m`: {amplitudes, mediaDuration, selectionStart, selectionEnd, cuts,
// viewStart, viewEnd, playhead (seconds, or null without a media element)}; W × H in CSS pixels.
export function drawWaveform(ctx, W, H, m) {
  const { viewStart, viewEnd } = m;
  const span = viewEnd - viewStart;
  const x = (time) => timeToX(time, viewStart, viewEnd, W);
  drawBase(ctx, W, H, m);
  const amplitudes = m.amplitudes;
  if (!amplitudes || amplitudes.length === 0 || !(m.mediaDuration > 0) || !(span > 0)) return;

  const selStartX = x(m.selectionStart);
  const selEndX = x(m.selectionEnd);
  const left = clamp(selStartX, 0, W);
  const right = clamp(selEndX, 0, W);

  // Shade outside the selection.
  ctx.fillStyle = 'rgba(0, 0, 0, 0.7)';
  if (left > 0) ctx.fillRect(0, 0, left, H);
  if (right < W) ctx.fillRect(right, 0, W - right, H);

  // Cuts.
  for (const cut of m.cuts || []) {
    if (cut.end < viewStart || cut.start > viewEnd) continue;
    const a = clamp(x(cut.start), 0, W);
    const b = clamp(x(cut.end), 0, W);
    ctx.fillStyle = 'rgba(0, 255, 136, 0.12)';
    ctx.fillRect(a, 0, Math.max(0, b - a), H);
    ctx.save();
    ctx.strokeStyle = 'rgba(0, 255, 136, 0.35)';
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 4]);
    ctx.beginPath();
    for (const edge of [a, b]) {
      ctx.moveTo(edge + 0.5, 0);
      ctx.lineTo(edge + 0.5, H);
    }
    ctx.stroke();
    ctx.restore();
  }

  // Playhead.
  if (m.playhead !== null && m.playhead !== undefined) {
    const px = x(m.playhead);
    if (px >= 0 && px <= W) {
      ctx.fillStyle = PINK;
      ctx.fillRect(px - 0.75, 0, 1.5, H);
      ctx.beginPath();
      ctx.moveTo(px - 5, 0);
      ctx.lineTo(px + 5, 0);
      ctx.lineTo(px, 6);
      ctx.closePath();
      ctx.fill();
    }
  }

  // Selection handles.
  for (const hx of [selStartX, selEndX]) {
    if (hx < 0 || hx > W) continue;
    const cx = clamp(hx, 7, W - 7);
    ctx.fillStyle = ACCENT;
    ctx.fillRect(cx - 1.25, 0, 2.5, H);
    ctx.beginPath();
    ctx.roundRect(cx - 6, 0, 12, 20, 3);
    ctx.roundRect(cx - 6, H - 20, 12, 20, 3);
    ctx.fill();
    ctx.strokeStyle = '#ffffff';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const top of [0, H - 20]) {
      ctx.moveTo(cx - 2, top + 6);
      ctx.lineTo(cx - 2, top + 14);
      ctx.moveTo(cx + 2, top + 6);
      ctx.lineTo(cx + 2, top + 14);
    }
    ctx.stroke();
  }
}

// The small menu of the canvas, one element made on first use.
let menu = null;

function closeMenu() {
  if (menu) menu.hidden = true;
}

function openMenu(clientX, clientY, onExport) {
  if (!menu) {
    menu = document.createElement('div');
    menu.className = 'wave-menu';
    menu.id = 'waveMenu';
    menu.innerHTML = '<button type="button" class="wave-menu-item" id="waveMenuExport"></button>';
    document.body.appendChild(menu);
    document.addEventListener('mousedown', (event) => {
      if (!menu.hidden && !menu.contains(event.target)) closeMenu();
    }, true);
  }
  const item = menu.querySelector('#waveMenuExport');
  item.textContent = t('cutterExportAudio');
  item.onclick = () => {
    closeMenu();
    onExport();
  };
  menu.style.left = `${clientX}px`;
  menu.style.top = `${clientY}px`;
  menu.hidden = false;
}

// How far (CSS pixels) a left press may wander and still count as a click that only moves the playhead.
const DRAG_SLOP = 3;

// Connects the mouse on `canvas` to the editor. `editor` gives the view and selection through
// get()/setView()/setSelection()/seek(t)/redraw()/exportAudio(); the window-wide listeners live as
// long as `signal`.
export function attachCanvasMouse(canvas, editor, signal) {
  let pan = null;       // {x, viewStart} while the right button is held
  let press = null;     // {x, time} of a left press away from the handles: a click seeks, a drag selects
  let rightOnCanvas = false;
  const width = () => canvas.clientWidth;
  const pointerX = (event) => event.clientX - canvas.getBoundingClientRect().left;

  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const s = editor.get();
    if (!(s.mediaDuration > 0)) return;
    if (event.shiftKey || event.deltaX !== 0) {
      const seconds = wheelPanSeconds(event.deltaX, event.deltaY, s.viewEnd - s.viewStart);
      editor.setView(panView(viewOf(s), seconds));
    } else {
      const next = zoomView({
        zoom: s.zoom, deltaY: event.deltaY, pointerX: pointerX(event), width: width(),
        viewStart: s.viewStart, viewEnd: s.viewEnd, duration: s.mediaDuration,
      });
      if (!next) return;
      editor.setView(next);
    }
    editor.redraw();
  }, { passive: false, signal });

  canvas.addEventListener('mousedown', (event) => {
    const s = editor.get();
    if (event.button === 2) {
      pan = { x: event.clientX, viewStart: s.viewStart };
      rightOnCanvas = true;
      editor.set({ panning: true, panDistance: 0 });
      return;
    }
    if (event.button !== 0 && event.button !== 1) return;
    event.preventDefault();
    const x = pointerX(event);
    const W = width();
    const grabbed = handleAt(x, timeToX(s.selectionStart, s.viewStart, s.viewEnd, W),
      timeToX(s.selectionEnd, s.viewStart, s.viewEnd, W));
    if (grabbed) {
      editor.set({ dragMode: grabbed });
      editor.seek(grabbed === 'start' ? s.selectionStart : s.selectionEnd);
    } else {
      const time = xToTime(x, s.viewStart, s.viewEnd, W);
      press = { x, time };
      editor.set({ dragMode: 'seek' });
      editor.seek(time);
    }
    editor.redraw();
  }, { signal });

  canvas.addEventListener('mousemove', (event) => {
    const s = editor.get();
    if (s.dragMode || pan) return;
    const x = pointerX(event);
    const W = width();
    const near = Math.abs(x - timeToX(s.selectionStart, s.viewStart, s.viewEnd, W)) <= HANDLE_REACH
      || Math.abs(x - timeToX(s.selectionEnd, s.viewStart, s.viewEnd, W)) <= HANDLE_REACH;
    canvas.style.cursor = near ? 'col-resize' : 'default';
  }, { signal });

  window.addEventListener('mousemove', (event) => {
    const s = editor.get();
    if (s.dragMode) {
      const W = width();
      const x = clamp(pointerX(event), 0, W);
      const time = xToTime(x, s.viewStart, s.viewEnd, W);
      // A press that moves past a few pixels becomes a range from the press to the pointer.
      if (s.dragMode === 'seek' && press && Math.abs(x - press.x) > DRAG_SLOP) editor.set({ dragMode: 'range' });
      if (editor.get().dragMode === 'range') editor.selectRange(press.time, time);
      else if (s.dragMode !== 'seek') editor.dragTo(s.dragMode, time);
      editor.redraw();
    } else if (pan) {
      const travel = event.clientX - pan.x;
      editor.setView(dragPanView(viewOf(s), pan.viewStart, travel, width()));
      editor.set({ panDistance: s.panDistance + Math.abs(travel) });
      editor.redraw();
    }
  }, { signal });

  window.addEventListener('mouseup', (event) => {
    const s = editor.get();
    const wasRight = event.button === 2 && rightOnCanvas;
    editor.set({ dragMode: null, panning: false });
    pan = null;
    press = null;
    rightOnCanvas = false;
    // The menu opens when the right button comes up without having panned. (On Linux the web
    // view's own context-menu event arrives at the press, before any movement is known.)
    if (wasRight && s.panDistance <= 5) openMenu(event.clientX, event.clientY, editor.exportAudio);
  }, { signal });

  canvas.addEventListener('contextmenu', (event) => event.preventDefault(), { signal });
}

export { closeMenu };
