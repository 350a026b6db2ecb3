// The exported browser extension in Debian's chromium: the popup sends exactly the admitted links of
// its window's tabs, in tab order, to a running host; with no host it shows the failure in red.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync, mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const BINARY = process.env.PLENATRIX_BINARY ?? new URL('../../build/plenatrix', import.meta.url).pathname;
const CASES = JSON.parse(readFileSync(new URL('./admission_cases.json', import.meta.url), 'utf8'));

const root = mkdtempSync(join(process.env.PLENATRIX_TEST_TMP ?? tmpdir(), 'plenatrix-ext-'));
const env = {
  ...process.env,
  HOME: join(root, 'home'),
  XDG_DATA_HOME: join(root, 'home', '.local', 'share'),
  XDG_CONFIG_HOME: join(root, 'home', '.config'),
  TMPDIR: join(root, 'tmp'),
};
const medium = join(root, 'clip one.mp4');
for (const dir of [env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.TMPDIR]) mkdirSync(dir, { recursive: true });

let host;        // the headless host: { process, uiUrl, streamPort, output, errors }
let servers = [];
let context;
let extensionId;
let pagePort;    // the test pages' port on 127.0.0.2 (and on 127.0.0.1 for the refused host)

function listen(server, address, port = 0) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, address, () => resolve(server.address().port));
  });
}

async function freePort() {
  const server = createServer();
  const port = await listen(server, '127.0.0.1');
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function startHost() {
  return new Promise((resolve, reject) => {
    const child = spawn(BINARY, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const state = { process: child, output: '', errors: '' };
    child.stderr.on('data', (data) => { state.errors += data; });
    child.stdout.on('data', (data) => {
      state.output += data;
      const ui = /Plenatrix UI: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)\n/.exec(state.output);
      const stream = /FFmpeg Streaming Server started on port (\d+)\n/.exec(state.output);
      if (ui && stream && state.output.includes('WebSocket server running on ws://127.0.0.1:')) {
        state.uiUrl = ui[1];
        state.streamPort = Number(stream[1]);
        resolve(state);
      }
    });
    child.once('exit', (code) => reject(new Error(`host ended (${code}): ${state.errors}`)));
  });
}

function stopHost() {
  if (!host || host.process.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    host.process.once('exit', resolve);
    host.process.kill('SIGTERM');
  });
}

// Chromium names an unpacked extension after the SHA-256 of its folder's path, digits 0-f as a-p.
function unpackedExtensionId(path) {
  const hex = createHash('sha256').update(path).digest('hex').slice(0, 32);
  return [...hex].map((c) => String.fromCharCode('a'.charCodeAt(0) + parseInt(c, 16))).join('');
}

async function openPopup() {
  const popup = await context.newPage();
  await popup.goto(`chrome-extension://${extensionId}/popup.html`);
  return popup;
}

// Opens the links as tabs of the popup's own window (in this order) and one more window; waits until
// every one has loaded.
async function openTabs(popup, links, otherWindowLinks) {
  await popup.evaluate(async ({ links, otherWindowLinks }) => {
    const current = await chrome.windows.getCurrent();
    const ids = [];
    for (const url of links) ids.push((await chrome.tabs.create({ windowId: current.id, url, active: false })).id);
    const other = await chrome.windows.create({ url: otherWindowLinks, focused: false });
    ids.push(...other.tabs.map((tab) => tab.id));
    for (;;) {
      const tabs = await Promise.all(ids.map((id) => chrome.tabs.get(id)));
      if (tabs.every((tab) => tab.status === 'complete' && tab.url)) return;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }, { links, otherWindowLinks });
}

before(async () => {
  const receiverPort = await freePort();
  env.PLENATRIX_LINK_RECEIVER_PORT = String(receiverPort);
  const exported = JSON.parse(execFileSync(BINARY, ['call', 'open_chrome_extension_folder'], { env, encoding: 'utf8' }));
  extensionId = unpackedExtensionId(exported);
  const tools = join(env.XDG_DATA_HOME, 'Brindlewick', 'Vantorix', 'utils');
  mkdirSync(tools, { recursive: true });
  symlinkSync('/usr/bin/ffmpeg', join(tools, 'ffmpeg'));
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=25:duration=3',
    '-f', 'lavfi', '-i', 'sine=duration=3', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', medium]);
  host = await startHost();  // reads the token written by the export

  const pages = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(`<!DOCTYPE html><title>${request.url}</title><p>page ${request.url}`);
  });
  pagePort = await listen(pages, '127.0.0.2');
  const refused = createServer((request, response) => response.end('local'));
  await listen(refused, '127.0.0.1', pagePort).catch(() => listen(refused, '127.0.0.1'));
  servers = [pages, refused];

  context = await chromium.launchPersistentContext(join(root, 'profile'), {
    executablePath: process.env.PLENATRIX_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      `--disable-extensions-except=${exported}`,
      `--load-extension=${exported}`,
      // Every name but 127.0.0.1 resolves to the test pages' address: nothing leaves the machine.
      '--host-resolver-rules=MAP * 127.0.0.2, EXCLUDE 127.0.0.1',
      '--no-proxy-server',
    ],
  });
});

after(async () => {
  await context?.close();
  await stopHost();
  for (const server of servers) server.close();
  rmSync(root, { recursive: true, force: true });
});

test('the popup admits links by the same rules as the host', async () => {
  const popup = await openPopup();
  const verdicts = await popup.evaluate((cases) => cases.map(([url]) => window.isSupportedMediaUrl(url)), CASES);
  assert.deepEqual(verdicts.map((admitted, i) => [CASES[i][0], admitted]), CASES);
  await popup.close();
});

test('the button sends exactly the admitted links of its window, in tab order', async () => {
  // The page's event socket of the host, opened from one of its own files.
  const events = await context.newPage();
  const ui = new URL(host.uiUrl);
  await events.goto(`${ui.origin}/styles.css${ui.search}`);
  await events.evaluate(() => new Promise((resolve, reject) => {
    window.received = [];
    const socket = new WebSocket(`ws://${location.host}/events`);
    socket.onmessage = (message) => window.received.push(JSON.parse(message.data));
    socket.onopen = resolve;
    socket.onerror = reject;
  }));

  const popup = await openPopup();
  const at = (host, path) => `http://${host}:${pagePort}/${path}`;
  const links = [
    at('127.0.0.2', 'first'),
    at('127.0.0.1', 'refused-local'),
    at('videos.example', 'second'),
    at('www.github.com', 'refused-keyword'),
    at('127.0.0.2', 'third?x=1'),
  ];
  await openTabs(popup, links, [at('127.0.0.2', 'other-window')]);
  await popup.click('#send-btn');
  await events.waitForFunction(() => window.received.length > 0);
  const received = await events.evaluate(() => window.received);
  assert.deepEqual(received, [{
    event: 'ext-urls-received',
    payload: [at('127.0.0.2', 'first'), at('videos.example', 'second'), at('127.0.0.2', 'third?x=1')],
  }]);
  assert.doesNotMatch(host.errors, /failed authentication/);
});

// Whether a video element of the page at `pageUrl` gets the stream's metadata (true) or an error (false).
async function streamPlaysFrom(pageUrl) {
  const page = await context.newPage();
  await page.goto(pageUrl);
  const src = `http://127.0.0.1:${host.streamPort}/?file=${encodeURIComponent(medium)}`;
  const played = await page.evaluate((src) => new Promise((resolve) => {
    const video = document.createElement('video');
    video.muted = true;
    video.addEventListener('loadedmetadata', () => resolve(video.videoWidth === 160));
    video.addEventListener('error', () => resolve(false));
    video.src = src;
    document.body.append(video);
  }), src);
  await page.close();
  return played;
}

test('media elements of the page reach the streaming server, those of other sites do not', async () => {
  const ui = new URL(host.uiUrl);
  assert.equal(await streamPlaysFrom(`${ui.origin}/styles.css${ui.search}`), true);
  assert.equal(await streamPlaysFrom(`http://127.0.0.2:${pagePort}/elsewhere`), false);
});

test('with the host stopped the popup shows the connection failure in red', async () => {
  await stopHost();
  const popup = await openPopup();
  await openTabs(popup, [`http://127.0.0.2:${pagePort}/still-open`], []);
  await popup.click('#send-btn');
  const status = popup.locator('#status');
  await status.filter({ hasText: 'Connection failed' }).waitFor();
  assert.equal(await status.textContent(), 'Connection failed. Is the desktop application open?');
  assert.equal(await status.evaluate((element) => getComputedStyle(element).color), 'rgb(255, 51, 51)');
});

test('a window without admitted links says so and opens no connection', async () => {
  const popup = await openPopup();
  // A window of its own holding only the popup and a refused link.
  const popupUrl = popup.url();
  await popup.evaluate(async ({ popupUrl, refused }) => {
    await chrome.windows.create({ url: [popupUrl, refused], focused: true });
  }, { popupUrl, refused: `http://127.0.0.1:${pagePort}/local` });
  const lonely = await context.waitForEvent('page', (page) => page.url() === popupUrl);
  await lonely.waitForLoadState();
  await lonely.evaluate(async () => {
    for (;;) {
      const tabs = await chrome.tabs.query({ currentWindow: true });
      if (tabs.every((tab) => tab.status === 'complete' && tab.url)) return;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  });
  await lonely.evaluate(() => {
    window.socketsOpened = 0;
    window.WebSocket = class { constructor() { window.socketsOpened += 1; } addEventListener() {} };
  });
  await lonely.click('#send-btn');
  const status = lonely.locator('#status');
  await status.filter({ hasText: 'No media URLs found.' }).waitFor();
  assert.equal(await status.evaluate((element) => getComputedStyle(element).color), 'rgb(255, 51, 51)');
  assert.equal(await lonely.evaluate(() => window.socketsOpened), 0);
});
