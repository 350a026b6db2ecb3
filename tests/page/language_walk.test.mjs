// Every screen of the page in each of the nine languages against the real headless host: the
// language menu names each language in itself, the tab labels fit the 475-px window, and no text a
// user reads (text, placeholder, title, aria-label, dialog, toast, alert, loader) stays English.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { startAll, launchBrowser, newPage, openPanel, holdCommand, until, waitForText } from './support.mjs';
import './texts_file.mjs';
import { CATALOGUE, LANGUAGES } from '../../page/i18n/index.js';
import { SAME_AS_ENGLISH } from './same_as_english.mjs';
import { spokenText } from '../../page/util.js';

const NATIVE_NAMES = ['English', 'Українська', '中文', 'Español', 'Français', 'Русский', 'Polski', 'Deutsch', 'Português'];

let env;
let browser;
let tone;

before(async () => {
  env = await startAll();
  tone = path.join(env.home.media, 'tone.wav');
  // A low tone with a swelling loudness: the host's waveform decode keeps it.
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'aevalsrc=0.9*sin(2*PI*90*t)*(0.2+0.8*abs(sin(PI*t/3))):s=22050:d=6', tone]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await env?.stop();
});

// A page whose stored language is `code`, recording alerts and every toast it shows.
async function pageIn(code) {
  const page = await newPage(browser);
  await page.addInitScript((language) => {
    localStorage.setItem('plenatrix_lang', language);
    window.seenToasts = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node instanceof Element && node.classList.contains('toast')) window.seenToasts.push(node.textContent);
        }
      }
    });
    document.addEventListener('DOMContentLoaded', () => observer.observe(document.body, { childList: true }));
  }, code);
  page.alerts = [];
  page.on('dialog', (dialog) => {
    page.alerts.push(dialog.message());
    dialog.accept().catch(() => {});
  });
  // The headless host has no window; the viewport follows the sizes the page asks for.
  await page.route('**/window/set_size', async (route) => {
    const { width, height } = JSON.parse(route.request().postData() || '{}');
    await page.setViewportSize({ width, height });
    await route.continue();
  });
  return page;
}

// What the user can read on screen now: visible text nodes (outside translate="no"), placeholders, titles,
// aria-labels and the language menu's entries, each as [where, text].
function readable(page, where) {
  return page.evaluate((label) => {
    const found = [];
    const visible = (element) => element.checkVisibility({ checkVisibilityCSS: true }) && element.getClientRects().length > 0;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      const parent = node.parentElement;
      // Names the page marks as never translated (tools with their versions, encoders) are the same everywhere.
      if (text === '' || !parent || parent.closest('script, style, option, textarea, [translate="no"]')) continue;
      if (visible(parent)) found.push([`${label} <${parent.tagName.toLowerCase()} ${parent.id || parent.className}>`, text]);
    }
    for (const element of document.body.querySelectorAll('[placeholder], [title], [aria-label]')) {
      if (!visible(element)) continue;
      for (const attribute of ['placeholder', 'title', 'aria-label']) {
        const text = element.getAttribute(attribute);
        if (text) found.push([`${label} ${attribute} of <${element.tagName.toLowerCase()} ${element.id || element.className}>`, text]);
      }
    }
    for (const option of document.querySelectorAll('#languageSelect option')) found.push([`${label} menu`, option.textContent]);
    return found;
  }, where);
}

async function dropFile(page, file) {
  await page.evaluate((uri) => {
    const transfer = new DataTransfer();
    transfer.setData('text/uri-list', uri);
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, pathToFileURL(file).href);
}

async function clickAndCenter(page, selector) {
  const centered = page.waitForResponse((response) => response.url().endsWith('/window/center'));
  await page.click(selector);
  await centered;
}

// Clicks the main button and waits for the host's answer to `command`.
async function runAndAnswer(page, command) {
  const answered = page.waitForResponse((response) => response.url().endsWith(`/invoke/${command}`));
  await page.click('#mainBtn');
  await answered;
}

async function waitForError(page) {
  await page.locator('#errorLine').waitFor({ state: 'visible' });
}

// Walks every screen in `code` and returns what the user could read there.
async function walk(code) {
  const page = await pageIn(code);
  const seen = [];
  const take = async (where) => seen.push(...await readable(page, where));
  try {
    // Start-up: both loader texts, then the offered update, declined.
    env.releases.setRelease({ tag_name: 'v99.0.0', assets: [] });
    const folder = await holdCommand(page, 'get_download_dir');
    const engine = await holdCommand(page, 'update_ytdlp_binary');
    const loaded = page.goto(env.host.url);
    await folder.arrival;
    await page.locator('#loaderText').waitFor();
    await take('loader');
    folder.release();
    await engine.arrival;
    await waitForText(page, '#loaderText', CATALOGUE[code].loaderUpdatingEngine);
    await take('loader');
    engine.release();
    await loaded;
    await page.locator('.tab-bar').waitFor({ state: 'visible', timeout: 60_000 });
    await page.locator('.confirm-overlay.visible').waitFor();
    await take('update question');
    await page.click('#confirmCancel');
    await page.locator('.confirm-overlay').waitFor({ state: 'hidden' });

    // Convert: the screen, the page's own error, the host's error, a job's row, the result dialog.
    await take('convert');
    await page.fill('#mainInput', 'http://localhost:8080/video');
    await page.click('#mainBtn');
    await waitForError(page);
    await take('convert, bad link');
    await page.fill('#mainInput', '/nonexistent/clip.mp3');
    await runAndAnswer(page, 'download_media_stream');
    await waitForText(page, '#errorLine', CATALOGUE[code].errorLine.replace('{}',
      CATALOGUE[code].hostFileNotFound.replace('{}', '/nonexistent/clip.mp3')));
    await take('convert, missing file');
    const download = await holdCommand(page, 'download_media_stream');
    await page.fill('#mainInput', tone);
    await page.click('#mainBtn');
    await download.arrival;
    await page.locator('#cancelBtn').waitFor();
    await take('convert, busy');
    download.release();
    await page.locator('.job-made').waitFor({ timeout: 60_000 });
    await page.locator('.toast').waitFor();
    await take('job done');

    // Batch, with its own error; Options.
    await clickAndCenter(page, '#batchTab');
    await take('batch');
    await page.fill('#batchInput', 'no media here');
    await page.click('#mainBtn');
    await waitForError(page);
    await take('batch, bad entry');
    await clickAndCenter(page, '#optionsTab');
    await take('options');

    // Cutter: the range fields and the page's error for a bad link.
    await clickAndCenter(page, '#cutterTab');
    await page.check('#useRangeCheck');
    await take('cutter');
    await page.fill('#cutterUrlInput', 'not a link');
    await page.click('#mainBtn');
    await waitForError(page);
    await take('cutter, bad link');
    await page.fill('#cutterUrlInput', '');

    // The editor: its screen, a cut in the list, the canvas menu, an export, the same export again
    // (the confirmation), a mass cut.
    await dropFile(page, tone);
    await page.locator('#editor').waitFor({ state: 'visible', timeout: 60_000 });
    await page.waitForFunction(() => document.getElementById('waveCanvas')?.width > 0);
    await page.locator('#endTimeInput').fill('2');
    await page.locator('#endTimeInput').press('Enter');
    await page.click('#addCutBtn');
    await page.locator('#cutsBox:not([hidden])').waitFor();
    await take('editor');
    const box = await page.locator('#waveCanvas').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
    await page.locator('#waveMenu').waitFor({ state: 'visible' });
    await take('editor menu');
    await page.mouse.click(box.x + 20, box.y - 30);
    await page.locator('#waveMenu').waitFor({ state: 'hidden' });
    await page.fill('#fileNameInput', `walk_${code}`);
    const toasts = () => page.evaluate(() => window.seenToasts.length);
    const before = await toasts();
    await page.click('#exportBtn');
    await until(async () => (await toasts()) > before, 'the export toast', 60_000);
    await page.locator('#exportBtn:not([disabled])').waitFor();
    await page.click('#exportBtn');
    await page.locator('.confirm-overlay.visible').waitFor();
    await take('editor, confirmation');
    await page.click('#confirmCancel');
    await page.locator('#exportBtn:not([disabled])').waitFor();
    const beforeMass = await toasts();
    await page.click('#massCutBtn');
    await until(async () => (await toasts()) > beforeMass, 'the mass-cut toast', 60_000);
    await clickAndCenter(page, '#editorBackBtn');

    // The host's error in the Cutter tab's notice when a medium cannot be opened, with its Retry button.
    await page.evaluate(async () => {
      const { openEditor } = await import('/cutter/index.js');
      await openEditor('/nonexistent/gone.wav');
    });
    await page.locator('#cutterLoadFailure').waitFor();
    await take('Cutter tab, load failure');
    for (const text of await page.evaluate(() => window.seenToasts)) seen.push(['toast', text]);
    for (const text of page.alerts) seen.push(['alert', text]);
    return seen;
  } finally {
    env.releases.setRelease(null);
    await page.context().close();
  }
}

// Parts of a text that read on their own: split at colons, line breaks, dashes and brackets.
function parts(text) {
  return text.split(/[:：]\s*|\n|\s[-–]\s|[()（）]/).map((part) => part.trim()).filter((part) => part !== '');
}

const BRANDS = new Set(['Plenatrix', 'FFmpeg', 'FFprobe', 'yt-dlp', 'aria2c', 'deno', 'node', 'Google Chrome', ...NATIVE_NAMES]);

// Words inside longer texts that a language writes as English does (German "optional").
const SHARED_WORDS = { de: ['optional'] };

// Parts that are the same in every language: brand and format names, numbers and times, paths and
// file names, the example archive name.
function sameEverywhere(part) {
  if (BRANDS.has(part)) return true;
  if (/^[A-Z0-9]{2,5}$/.test(part)) return true;
  if (/^\S*[/._]\S*$/u.test(part)) return true;
  const words = part.replace(/[+-]?\d+(?:[.,:]\d+)*\s*(?:s|ms|%)?(?![\p{L}])/gu, '');
  return (words.match(/\p{L}/gu) || []).length < 2;
}

test('the language menu names each language in itself and keeps the codes', async () => {
  const page = await newPage(browser);
  try {
    await openPanel(page, env.host);
    const entries = await page.locator('#languageSelect option').evaluateAll(
      (options) => options.map((option) => [option.value, option.textContent]));
    assert.deepEqual(entries, LANGUAGES.map((code, i) => [code, NATIVE_NAMES[i]]));
    await page.selectOption('#languageSelect', { label: 'Deutsch' });
    assert.equal(await page.evaluate(() => localStorage.getItem('plenatrix_lang')), 'de');
    assert.equal(await page.locator('#languageSelect option:checked').textContent(), 'Deutsch');
    assert.equal(await page.locator('#batchTab').textContent(), CATALOGUE.de.batchTab);
  } finally {
    await page.context().close();
  }
});

test('the tab labels fit the 475-px window in every language, whichever tab is active', async () => {
  const page = await newPage(browser);
  try {
    await openPanel(page, env.host);
    assert.equal(await page.evaluate(() => window.innerWidth), 475);
    const cut = [];
    for (const code of LANGUAGES) {
      await page.selectOption('#languageSelect', code);
      for (const tab of ['convertTab', 'batchTab', 'optionsTab', 'cutterTab']) {
        await clickAndCenter(page, `#${tab}`);
        const measured = await page.evaluate(() => {
          const bar = document.querySelector('.tab-bar');
          const buttons = [...bar.querySelectorAll('.tab-btn')].map((button) => ({
            label: button.textContent,
            fits: button.scrollWidth <= button.clientWidth,
          }));
          const right = bar.getBoundingClientRect().right;
          return { buttons, barFits: bar.scrollWidth <= bar.clientWidth && right <= window.innerWidth };
        });
        for (const button of measured.buttons) if (!button.fits) cut.push(`${code} (${tab} active): ${button.label}`);
        if (!measured.barFits) cut.push(`${code} (${tab} active): the tab bar`);
      }
    }
    assert.deepEqual(cut, []);
  } finally {
    await page.context().close();
  }
});

test('every screen speaks each language: no text a user reads is left in English', async () => {
  const english = await walk('en');
  const englishParts = new Set(english.flatMap(([, text]) => parts(text)));
  // The walk reached what it must have: the screens and their texts in English.
  for (const key of ['destArchiveName', 'cutterFullExport', 'extNoticeTitle', 'jobOpen', 'jobStageQueued',
    'editorDurationLabel', 'confirmFileExistsTitle', 'updateAvailableTitle', 'jobShowInFolder',
    'loaderCheckingStatus', 'loaderUpdatingEngine', 'errorInvalidBatch', 'hostFileDoesNotExist']) {
    const text = CATALOGUE.en[key];
    assert.ok(english.some(([, seen]) => seen.includes(text) || seen === `✅ ${text}`), `the English walk shows ${key}`);
  }
  // The notices naming what a job, an export and a mass cut saved.
  const [saved, savedIn] = CATALOGUE.en.toastSavedIn.split('{}');
  assert.ok(english.filter(([, seen]) => seen.startsWith(`✅ ${saved}`) && seen.includes(savedIn)).length >= 3,
    'the English walk shows toastSavedIn for a job, an export and a mass cut');
  const offenders = {};
  for (const code of LANGUAGES.filter((c) => c !== 'en')) {
    // A text shared with English counts also without its leading emoji, which the page draws apart.
    const own = new Set(Object.keys(SAME_AS_ENGLISH[code] ?? {})
      .flatMap((key) => [CATALOGUE[code][key], spokenText(CATALOGUE[code][key])])
      .flatMap((text) => parts(text.replaceAll('{}', ''))).concat(SHARED_WORDS[code] ?? []));
    const found = new Set();
    for (const [where, text] of await walk(code)) {
      for (const part of parts(text)) {
        if (englishParts.has(part) && !sameEverywhere(part) && !own.has(part)) found.add(`${where}: ${JSON.stringify(part)}`);
      }
    }
    if (found.size > 0) offenders[code] = [...found];
  }
  assert.deepEqual(offenders, {}, `English texts on screen:\n${JSON.stringify(offenders, null, 2)}`);
});
