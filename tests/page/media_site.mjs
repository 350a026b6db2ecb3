// A plain media site of a browser test's own on 127.0.0.2 (a loopback address the host admits as a link): the
// files of one folder with their types and byte ranges, and media made there by the real ffmpeg (tones, an HLS
// master playlist of three renditions, an RSS feed of enclosures).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

const TYPES = {
  '.mp3': 'audio/mpeg', '.mp4': 'video/mp4', '.m3u8': 'application/vnd.apple.mpegurl', '.ts': 'video/mp2t',
  '.rss': 'application/rss+xml', '.html': 'text/html; charset=utf-8', '.vtt': 'text/vtt',
};

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

export async function startMediaSite(root) {
  fs.mkdirSync(root, { recursive: true });
  const requests = [];
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.2').pathname).replace(/^\/+/, '');
    requests.push(name);
    const file = path.join(root, name);
    if (name === '' || name.includes('..') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not here');
      return;
    }
    const size = fs.statSync(file).size;
    const headers = { 'Content-Type': TYPES[path.extname(name)] ?? 'application/octet-stream', 'Accept-Ranges': 'bytes' };
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
    let [start, end] = [0, size - 1];
    if (range) {
      start = Number(range[1]);
      end = range[2] === '' ? size - 1 : Math.min(Number(range[2]), size - 1);
      if (start >= size) {
        res.writeHead(416, { 'Content-Range': `bytes */${size}` });
        res.end();
        return;
      }
      res.writeHead(206, { ...headers, 'Content-Range': `bytes ${start}-${end}/${size}`, 'Content-Length': end - start + 1 });
    } else {
      res.writeHead(200, { ...headers, 'Content-Length': size });
    }
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    fs.createReadStream(file, { start, end }).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  const origin = `http://127.0.0.2:${server.address().port}`;
  const url = (name) => `${origin}/${name.split('/').map(encodeURIComponent).join('/')}`;
  return {
    origin,
    root,
    requests,
    url,
    // A tone of `seconds` as MP3 (or whatever the name's extension says).
    tone(name, seconds = 1, frequency = 440) {
      ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=${frequency}:duration=${seconds}`, path.join(root, name)]);
      return url(name);
    },
    // A short picture with sound as MP4.
    clip(name, seconds = 1) {
      ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=320x240:rate=10:duration=${seconds}`, '-f', 'lavfi', '-i',
        `sine=frequency=440:duration=${seconds}`, '-shortest', '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac',
        path.join(root, name)]);
      return url(name);
    },
    // An HLS master playlist (`<folder>/master.m3u8`) of three renditions, 360, 480 and 720 lines, each with its sound.
    hls(folder, seconds = 2) {
      const dir = path.join(root, folder);
      fs.mkdirSync(dir, { recursive: true });
      const heights = [360, 480, 720];
      const split = `[0:v]split=3${heights.map((_, i) => `[s${i}]`).join('')};${
        heights.map((h, i) => `[s${i}]scale=-2:${h}[v${i}]`).join(';')}`;
      ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=1280x720:rate=10:duration=${seconds}`, '-f', 'lavfi', '-i',
        `sine=frequency=440:duration=${seconds}`, '-filter_complex', split,
        ...heights.flatMap((_, i) => ['-map', `[v${i}]`, '-map', '1:a']),
        '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-b:a', '64k', '-f', 'hls', '-hls_time', '1',
        '-hls_playlist_type', 'vod', '-master_pl_name', 'master.m3u8',
        '-var_stream_map', heights.map((_, i) => `v:${i},a:${i}`).join(' '),
        '-hls_segment_filename', path.join(dir, 'r%v_%03d.ts'), path.join(dir, 'r%v.m3u8')]);
      return url(`${folder}/master.m3u8`);
    },
    // An RSS feed of enclosures: [title, file name, duration in seconds (optional)] each.
    feed(name, title, items) {
      const entries = items.map(([item, file, seconds], at) => `<item><title>${item}</title><enclosure url="${url(file)}"
        length="1" type="audio/mpeg"/><guid>${at + 1}</guid>${
  seconds ? `<itunes:duration>${seconds}</itunes:duration>` : ''}</item>`).join('\n');
      fs.writeFileSync(path.join(root, name), `<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel><title>${title}</title><link>${origin}/</link><description>tones</description>
${entries}
</channel></rss>
`);
      return url(name);
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
