// The body of an asynchronous WebDriver script (the window benchmark sends it to the page): drawWaveform on
// 35,000 amplitudes on a 950 × 110 canvas at zoom 1 and zoom 300, 300 frames each, as
// tests/page/cutter_canvas.bench.mjs does in chromium. Hands back, per zoom, the median and 95th percentile
// per frame in ms, the mean from the total time, and the clock's step (WebKit coarsens performance.now()); then
// 90 frames per zoom paced by the display, with the rendering update after each.
/* global arguments, document, performance, requestAnimationFrame, MessageChannel -- a WebDriver script body */
const done = arguments[arguments.length - 1];
(async () => {
  const { drawWaveform, waveformContext } = await import('/cutter/canvas.js');
  const W = 950;
  const H = 110;
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  canvas.style.position = 'fixed';
  canvas.style.left = '0';
  canvas.style.top = '0';
  document.body.appendChild(canvas);
  const ctx = waveformContext(canvas); // as the editor makes it
  const n = 35000;
  const duration = n / 60;
  const amplitudes = Array.from({ length: n }, (_, i) => 0.85 * Math.abs(Math.sin(i / 37)) ** 0.55);
  const cuts = [{ id: 1, start: duration * 0.1, end: duration * 0.2 }, { id: 2, start: duration * 0.5, end: duration * 0.52 }];
  const frameTimes = (zoom) => {
    const span = duration / zoom;
    const times = [];
    const begin = performance.now();
    for (let frame = 0; frame < 300; frame += 1) {
      // The view drifts a little every frame, as while playing or panning.
      const viewStart = Math.min(duration - span, duration * 0.45 + frame * span * 0.003);
      const t0 = performance.now();
      drawWaveform(ctx, W, H, {
        amplitudes, mediaDuration: duration, selectionStart: duration * 0.3, selectionEnd: duration * 0.7,
        cuts, viewStart, viewEnd: viewStart + span, playhead: viewStart + span / 2,
      });
      ctx.getImageData(0, 0, 1, 1); // wait for the drawing to be done
      times.push(performance.now() - t0);
    }
    const total = performance.now() - begin;
    times.sort((a, b) => a - b);
    return { median: times[150], p95: times[Math.floor(0.95 * 300)], mean: total / 300 };
  };
  // The smallest step performance.now() makes.
  let step = Infinity;
  for (let i = 0; i < 20; i += 1) {
    const a = performance.now();
    let b = performance.now();
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  // Frames paced by the display, one per animation frame: the mean drawing time and the mean time from the end
  // of the drawing to the first task after the rendering update that shows it (where the canvas reaches the
  // screen: a GPU-backed canvas finishes its work there, one in memory is copied there).
  const paced = (zoom, frames = 90) => new Promise((resolve) => {
    const span = duration / zoom;
    const channel = new MessageChannel();
    let frame = 0;
    let drawing = 0;
    let update = 0;
    let drawn = 0;
    const step = () => {
      const viewStart = Math.min(duration - span, duration * 0.45 + frame * span * 0.003);
      const t0 = performance.now();
      drawWaveform(ctx, W, H, {
        amplitudes, mediaDuration: duration, selectionStart: duration * 0.3, selectionEnd: duration * 0.7,
        cuts, viewStart, viewEnd: viewStart + span, playhead: viewStart + span / 2,
      });
      drawn = performance.now();
      drawing += drawn - t0;
      frame += 1;
      channel.port2.postMessage(0);
    };
    channel.port1.onmessage = () => {
      update += performance.now() - drawn;
      if (frame < frames) requestAnimationFrame(step);
      else resolve({ drawing: drawing / frames, update: update / frames });
    };
    requestAnimationFrame(step);
  });
  frameTimes(1); // warm-up
  const result = { zoom1: frameTimes(1), zoom300: frameTimes(300), clockStep: step };
  result.paced = { zoom1: await paced(1), zoom300: await paced(300) };
  canvas.remove();
  done(result);
})().catch((error) => done({ error: String(error) }));
