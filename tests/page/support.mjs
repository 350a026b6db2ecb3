// Shared pieces of the browser tests: a temporary home with tool links, the headless host, a
// loopback release server, chromium through playwright-core, small media made by ffmpeg, a slow media
// site, and the host's events as the page receives them.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import net from 'node:net';
import { chromium } from 'playwright-core';

export const BINARY = process.env.PLENATRIX_BINARY || path.resolve(import.meta.dirname, '../../build/plenatrix');
// The screenshots of the tabs in every theme land here (named in the README).
export const SCREENSHOT_DIR = path.join(path.dirname(BINARY), 'page-screenshots');

// A temporary home: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR inside one folder, with the
// system's ffmpeg, ffprobe and yt-dlp linked into the tool folder and a do-nothing aria2c.
export function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'plenatrix-page-'));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'data'),
    config: path.join(root, 'config'),
    tmp: path.join(root, 'tmp'),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
  dirs.downloads = path.join(dirs.home, 'Downloads');
  dirs.media = path.join(root, 'media');
  dirs.tools = path.join(dirs.data, 'Brindlewick', 'Vantorix', 'utils');
  for (const dir of [dirs.downloads, dirs.media, dirs.tools]) fs.mkdirSync(dir, { recursive: true });
  for (const tool of ['ffmpeg', 'ffprobe', 'yt-dlp']) {
    const system = `/usr/bin/${tool}`;
    if (fs.existsSync(system)) fs.symlinkSync(system, path.join(dirs.tools, tool));
  }
  const aria = path.join(dirs.tools, 'aria2c');
  fs.writeFileSync(aria, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  dirs.remove = () => fs.rmSync(root, { recursive: true, force: true });
  return dirs;
}

// A loopback stand-in for the release services: answers the app's latest-release metadata with
// whatever the test sets, other paths the test sets with setRoute, and 404 for everything else (the
// tool updater then gives up at once).
export async function startReleaseServer() {
  const state = { release: null, status: 200, requests: [], routes: new Map() };
  const server = http.createServer((req, res) => {
    state.requests.push(req.url);
    const headers = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' };
    const route = state.routes.get(req.url);
    if (route) {
      res.writeHead(route.status, headers);
      res.end(route.body);
      return;
    }
    if (/\/repos\/[^/]+\/Vantorix-Releases\/releases\/latest$/.test(req.url) && state.release) {
      res.writeHead(state.status, headers);
      res.end(JSON.stringify(state.release));
      return;
    }
    res.writeHead(404, headers);
    res.end('{"message":"Not Found"}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    state,
    setRelease(release, status = 200) {
      state.release = release;
      state.status = status;
    },
    setRoute(url, status, body) {
      state.routes.set(url, { status, body });
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Starts `plenatrix --headless` in the home; resolves once it has printed its UI line.
export function startHost(home, extraEnv = {}) {
  const env = {
    PATH: process.env.PATH,
    HOME: home.home,
    XDG_DATA_HOME: home.data,
    XDG_CONFIG_HOME: home.config,
    TMPDIR: home.tmp,
    LANG: 'C.UTF-8',
    ...extraEnv,
  };
  const child = spawn(BINARY, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  return new Promise((resolve, reject) => {
    let stdout = '';
    const onData = (chunk) => {
      stdout += chunk;
      const match = /Plenatrix UI: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=\S+)/.exec(stdout);
      if (!match) return;
      child.stdout.off('data', onData);
      child.stdout.resume();
      resolve({
        url: match[1],
        origin: `http://127.0.0.1:${match[2]}`,
        child,
        stderr: () => stderr,
        stop: () => new Promise((done) => {
          if (child.exitCode !== null || child.signalCode !== null) return done();
          child.once('exit', () => done());
          child.kill('SIGTERM');
        }),
      });
    };
    child.stdout.on('data', onData);
    child.once('exit', (code) => reject(new Error(`host exited with ${code} before its UI line: ${stderr}`)));
    child.once('error', reject);
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// A page of its own context at the window's size, logging what the page wrote to its console.
export async function newPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 475, height: 720 }, ...options });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  page.consoleLines = consoleLines;
  page.invoked = [];
  page.on('request', (request) => {
    const match = /\/(invoke|window)\/([^/?]+)$/.exec(new URL(request.url()).pathname);
    if (match && request.method() === 'POST') {
      page.invoked.push({ kind: match[1], name: match[2], args: JSON.parse(request.postData() || '{}') });
    }
  });
  return page;
}

// Opens the UI and waits until the start-up sequence has put the tabs on screen.
export async function openPanel(page, host) {
  await page.goto(host.url);
  await page.locator('.tab-bar').waitFor({ state: 'visible', timeout: 60_000 });
}

// Invokes a host command from inside the page as the page's bridge does (its token header, a JSON body) and
// resolves with the host's envelope ({ok} or {error, code}).
export async function invokeFromPage(page, command, args = {}) {
  return page.evaluate(async ([name, body]) => {
    const token = document.querySelector('meta[name="plenatrix-token"]').content;
    const response = await fetch(`/invoke/${name}`, {
      method: 'POST', credentials: 'same-origin', body: JSON.stringify(body),
      headers: { 'Content-Type': 'application/json', 'X-Plenatrix-Token': token },
    });
    return response.json();
  }, [command, args]);
}

// Asks the host directly, as the page does, whether a command exists.
export async function hostHasCommand(page, command) {
  const envelope = await invokeFromPage(page, command);
  return !(typeof envelope.error === 'string' && envelope.error === `Command ${command} not found`);
}

// A short sine tone (optionally with a test picture) made by the real ffmpeg.
export function makeTone(file, seconds = 1, withVideo = false) {
  const args = ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`];
  if (withVideo) args.push('-f', 'lavfi', '-i', `testsrc=size=160x120:rate=10:duration=${seconds}`, '-shortest');
  args.push(file);
  execFileSync('ffmpeg', args);
  return file;
}

// Everything a browser test needs, torn down in one call.
export async function startAll(extraEnv = {}) {
  const home = makeHome();
  const releases = await startReleaseServer();
  const host = await startHost(home, {
    PLENATRIX_API_HOST: releases.origin,
    PLENATRIX_DOWNLOAD_HOST: releases.origin,
    PLENATRIX_RELEASE_OWNER: 'plenatrix-tests',
    PLENATRIX_WEBSITE: 'https://plenatrix.example/download',
    ...extraEnv,
  });
  return {
    home,
    releases,
    host,
    async stop() {
      await host.stop();
      await releases.close();
      home.remove();
    },
  };
}

// Waits until the element's text is the expected one; a wait that times out fails the test with
// the text last seen.
export async function waitForText(page, selector, expected, timeout = 30_000) {
  try {
    await page.waitForFunction(([sel, text]) => document.querySelector(sel)?.textContent === text,
      [selector, expected], { timeout });
  } catch {
    const seen = await page.evaluate((sel) => document.querySelector(sel)?.textContent ?? null, selector);
    throw new Error(`${selector}: expected ${JSON.stringify(expected)}, saw ${JSON.stringify(seen)}`);
  }
}

// Waits for a condition of the test's own records (requests seen, files written).
export async function until(condition, what, timeout = 30_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Puts the test between the page and the host's event socket; returns send(event, payload), which
// delivers an event to the page as if the host had emitted it. Call before the page loads.
export async function interceptEvents(page) {
  const routes = [];
  await page.routeWebSocket(/\/events$/, (ws) => {
    ws.connectToServer();
    routes.push(ws);
  });
  return {
    async send(event, payload) {
      await until(() => routes.length > 0, 'the page to open its event socket');
      routes.at(-1).send(JSON.stringify({ event, payload }));
    },
  };
}

// Holds the page's invocations of one command until release() is called; `arrival` resolves at
// the first one.
export async function holdCommand(page, command) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let arrived;
  const arrival = new Promise((resolve) => { arrived = resolve; });
  await page.route(`**/invoke/${command}`, async (route) => {
    arrived();
    await released;
    await route.continue();
  });
  return { arrival, release };
}

// Records every event the host sends the page (as {event, payload}) while passing it on unchanged.
// Call before the page loads.
export async function recordEvents(page) {
  const seen = [];
  await page.routeWebSocket(/\/events$/, (ws) => {
    const server = ws.connectToServer();
    server.onMessage((message) => {
      try {
        seen.push(JSON.parse(String(message)));
      } catch {
        // not an event
      }
      ws.send(message);
    });
    ws.onMessage((message) => server.send(message));
  });
  return seen;
}

// The host's job-progress payloads of one job, in the order they came.
export function jobEvents(seen, id) {
  return seen.filter((e) => e.event === 'job-progress' && e.payload?.id === id).map((e) => e.payload);
}

// A slow media site of the test's own on 127.0.0.2 (a loopback address the host admits as a link).
// page(name): an HTML page whose head never ends, so yt-dlp keeps reading it (the job stays in its
// first stage). media(name, file): the file with its length, 4 KiB every tenth of a second (an even pace,
// so yt-dlp keeps its reads small and reports each) until release(name) sends the rest. Both keep yt-dlp's
// connection busy (it gives up on a silent one after 20 s).
export async function startSlowMediaServer() {
  const routes = new Map();
  const open = new Set();
  const server = http.createServer((req, res) => {
    const route = routes.get(new URL(req.url, 'http://127.0.0.2').pathname);
    if (!route) {
      res.writeHead(404);
      res.end();
      return;
    }
    route.requests += 1;
    open.add(res);
    let tick = null;
    res.on('close', () => {
      open.delete(res);
      clearInterval(tick);
    });
    if (route.kind === 'page') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.write('<!DOCTYPE html><html><head><title>slow');
      tick = setInterval(() => res.write(' '), 500);
      return;
    }
    res.writeHead(200, { 'Content-Type': route.type, 'Content-Length': route.body.length });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    let sent = 0;
    tick = setInterval(() => {
      if (route.released) {
        clearInterval(tick);
        res.end(route.body.subarray(sent));
      } else if (sent < route.body.length - 4096) {
        res.write(route.body.subarray(sent, sent + 4096));
        sent += 4096;
      }
    }, 100);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  const origin = `http://127.0.0.2:${server.address().port}`;
  return {
    origin,
    page(name) {
      routes.set(`/${name}`, { kind: 'page', requests: 0 });
      return `${origin}/${name}`;
    },
    media(name, file, type = 'audio/mpeg') {
      routes.set(`/${name}`, { kind: 'media', body: fs.readFileSync(file), type, released: false, requests: 0 });
      return `${origin}/${name}`;
    },
    release(name) {
      const route = routes.get(`/${name}`);
      if (route) route.released = true;
    },
    close() {
      for (const res of open) res.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// A loopback port on 127.0.0.2 where nothing listens (taken from the system, then given back).
export async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The arguments of a job-starting invocation without its "jobId", which must be one the host accepts.
export function withoutJobId(args) {
  const { jobId, ...rest } = args;
  if (typeof jobId !== 'string' || !/^[A-Za-z0-9_-]{1,64}$/.test(jobId)) throw new Error(`bad jobId ${JSON.stringify(jobId)}`);
  return rest;
}

// Puts Debian's yt-dlp (2023) in the home's tool folder behind a small adapter: the host asks every run for
// `--js-runtimes <name>`, an option that release does not know yet, so the adapter leaves that pair out and
// hands everything else to /usr/bin/yt-dlp unchanged.
export function useDebianYtdlp(home) {
  const tool = path.join(home.tools, 'yt-dlp');
  fs.rmSync(tool, { force: true });
  fs.writeFileSync(tool, [
    '#!/bin/sh',
    'for arg do',
    '  shift',
    '  if [ "$skip" = 1 ]; then skip=0; continue; fi',
    '  if [ "$arg" = "--js-runtimes" ]; then skip=1; continue; fi',
    '  set -- "$@" "$arg"',
    'done',
    'exec /usr/bin/yt-dlp "$@"',
    '',
  ].join('\n'), { mode: 0o755 });
}
