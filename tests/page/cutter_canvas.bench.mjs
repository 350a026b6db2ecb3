// Benchmark (not a test): drawWaveform on 35,000 amplitudes on a 950 × 110 canvas in headless
// chromium, at zoom 1 and zoom 300, 300 frames each; prints median and 95th percentile per frame.
// Run: node tests/page/cutter_canvas.bench.mjs
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser } from './support.mjs';

const PAGE_DIR = path.resolve(import.meta.dirname, '../../page');
const TYPES = { '.js': 'text/javascript', '.html': 'text/html', '.css': 'text/css' };

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!DOCTYPE html><html><body style="margin:0;background:#000"></body></html>');
    return;
  }
  const file = path.join(PAGE_DIR, path.normalize(url.pathname));
  if (!file.startsWith(PAGE_DIR) || !fs.existsSync(file)) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
  res.end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 300 }, deviceScaleFactor: 1 });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  const results = await page.evaluate(async () => {
    const { drawWaveform, waveformContext } = await import('/cutter/canvas.js');
    const W = 950;
    const H = 110;
    const canvas = document.createElement('canvas');
    canvas.width = W;
    canvas.height = H;
    document.body.appendChild(canvas);
    const ctx = waveformContext(canvas); // as the editor makes it
    const n = 35000;
    const duration = n / 60;
    const amplitudes = Array.from({ length: n }, (_, i) => 0.85 * Math.abs(Math.sin(i / 37)) ** 0.55);
    const cuts = [{ id: 1, start: duration * 0.1, end: duration * 0.2 }, { id: 2, start: duration * 0.5, end: duration * 0.52 }];
    const frameTimes = (zoom) => {
      const span = duration / zoom;
      const times = [];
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
      times.sort((a, b) => a - b);
      return { median: times[150], p95: times[Math.floor(0.95 * 300)] };
    };
    frameTimes(1); // warm-up
    return { zoom1: frameTimes(1), zoom300: frameTimes(300) };
  });
  for (const [name, r] of Object.entries(results)) {
    console.log(`${name}: median ${r.median.toFixed(3)} ms, p95 ${r.p95.toFixed(3)} ms per frame`);
  }
} finally {
  await browser.close();
  server.close();
}
