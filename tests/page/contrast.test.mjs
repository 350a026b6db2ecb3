// Colour contrast of every screen in the three themes: axe-core's color-contrast rule for text, and the
// page's computed colours for what axe skips: disabled buttons, the boundaries of controls (3:1), and the
// job list's progress bars (3:1 against their track and their row).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  startAll, launchBrowser, newPage, openPanel, makeTone, holdCommand, recordEvents, jobEvents, startSlowMediaServer,
  until, useDebianYtdlp, SCREENSHOT_DIR,
} from './support.mjs';

const AXE = fs.readFileSync(path.resolve(import.meta.dirname, '../../node_modules/axe-core/axe.min.js'), 'utf8');
const THEMES = ['dark', 'light', 'neon'];
const TABS = [['single', '#convertTab'], ['batch', '#batchTab'], ['extension', '#optionsTab'], ['cutter', '#cutterTab'],
  ['recent', '#recentBtn']];
// What the Recent screen lists: a finished job with its file, one whose file is gone (dimmed), a failure.
const HISTORY = [
  { id: 'a', title: 'Kept', path: '/tmp/kept.mp3', source: 's', kind: 'download', outcome: 'done', at: '2026-12-01T10:04:00Z', exists: true },
  { id: 'b', title: 'Gone', path: '/tmp/gone.mp3', source: 's', kind: 'download', outcome: 'done', at: '2026-12-01T10:03:00Z', exists: false },
  { id: 'c', title: 'Failed', path: null, source: 's', kind: 'download', outcome: 'failed', at: '2026-12-01T10:02:00Z', exists: false },
];

let env;
let browser;
let page;
let events;
let site;

before(async () => {
  env = await startAll();
  useDebianYtdlp(env.home);
  site = await startSlowMediaServer();
  browser = await launchBrowser();
  // axe-core goes in as an inline script, which the page's own policy refuses.
  page = await newPage(browser, { bypassCSP: true });
  await page.route('**/invoke/get_history', (route) => route.fulfill({ json: { ok: HISTORY } }));
  events = await recordEvents(page);
  await openPanel(page, env.host);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await env?.stop();
});

// axe-core's colour-contrast findings (WCAG 2 AA) for the document, each as "selector: summary".
async function axeContrast() {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2aa'] },
      rules: { 'color-contrast': { enabled: true } },
      resultTypes: ['violations'],
    });
    return result.violations.filter((rule) => rule.id === 'color-contrast')
      .flatMap((rule) => rule.nodes.map((node) => `${node.target.join(' ')}: ${node.any.map((c) => c.message).join('; ')}`));
  });
}

// The page's own checks, in the browser: every visible disabled button's text against its face (4.5:1, with
// the opacity it is painted with), and every visible control's border or fill against what lies behind it
// (3:1). A control with neither border nor fill (a bare text or icon button) shows only its text, which the
// text check covers. Returns the offenders as "selector: what".
async function computedContrast() {
  return page.evaluate(() => {
    const parse = (text) => {
      const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(text);
      return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : [0, 0, 0, 0];
    };
    const over = (top, bottom, alpha = top[3]) => [0, 1, 2].map((i) => top[i] * alpha + bottom[i] * (1 - alpha)).concat(1);
    const luminance = (c) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    // What is painted behind an element: its ancestors' backgrounds, composited from the page down.
    const backdrop = (element) => {
      const chain = [];
      for (let e = element.parentElement; e; e = e.parentElement) chain.unshift(e);
      return chain.reduce((colour, e) => over(parse(getComputedStyle(e).backgroundColor), colour), [255, 255, 255, 1]);
    };
    const opacityOf = (element) => {
      let o = 1;
      for (let e = element; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    };
    const name = (e) => e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}${[...e.classList].map((c) => `.${c}`).join('')}`;
    const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const offenders = [];
    const controls = document.querySelectorAll(
      'button, select, textarea, input[type="checkbox"], input[type="radio"], input[type="text"], input:not([type])');
    for (const element of controls) {
      if (!visible(element)) continue;
      const style = getComputedStyle(element);
      const behind = backdrop(element);
      const opacity = opacityOf(element);
      const fill = over(parse(style.backgroundColor), behind);
      const seen = (colour) => over(colour, behind, opacity);
      const face = seen(fill);
      if (element.tagName === 'BUTTON' && element.disabled && element.textContent.trim() !== '') {
        const text = seen(over(parse(style.color), fill));
        const r = ratio(text, face);
        if (r < 4.5) offenders.push(`${name(element)}: disabled text ${r.toFixed(2)}:1`);
      }
      const borderWidth = parseFloat(style.borderTopWidth);
      const borderColour = parse(style.borderTopColor);
      const hasBorder = borderWidth >= 1 && style.borderTopStyle !== 'none' && borderColour[3] > 0;
      const hasFill = parse(style.backgroundColor)[3] > 0;
      if (!hasBorder && !hasFill) continue;
      const best = Math.max(hasBorder ? ratio(seen(over(borderColour, fill)), behind) : 0, ratio(face, behind));
      if (best < 3) offenders.push(`${name(element)}: boundary ${best.toFixed(2)}:1`);
    }
    return offenders;
  });
}

// Adds the offenders of the screen on show to `found`, each prefixed with where it was seen.
async function checkAll(found, where) {
  for (const offender of [...(await axeContrast()), ...(await computedContrast())]) found.push(`${where}: ${offender}`);
}

function assertNone(found) {
  assert.deepEqual(found, [], `contrast below WCAG 2.2 AA:\n${found.join('\n')}`);
}

async function useTheme(theme) {
  await page.click(`[data-theme="${theme}"]`);
  await page.locator(`.panel-container.theme-${theme}`).waitFor();
}

test('every tab, with enabled and disabled main buttons, meets AA contrast in every theme', async () => {
  const found = [];
  for (const theme of THEMES) {
    await useTheme(theme);
    for (const [tab, button] of TABS) {
      await page.click(button);
      await page.locator(`.panel-container.mode-${tab}`).waitFor();
      if (tab === 'recent') await page.locator('.recent-gone').waitFor();
      if (tab === 'cutter') {
        // Both check boxes ticked: the range fields and the direct-cut button show as well.
        await page.check('#useRangeCheck');
        await page.locator('#rangeStartInput').waitFor();
        await checkAll(found, `${theme} ${tab}, empty`);
        await page.uncheck('#useRangeCheck');
      }
      await checkAll(found, `${theme} ${tab}`);
      if (tab === 'single' || tab === 'batch') {
        // The main button disabled (empty input) above, enabled with input here.
        await page.fill(tab === 'single' ? '#mainInput' : '#batchInput', '/tmp/a.mp3');
        assert.equal(await page.isEnabled('#mainBtn'), true);
        await checkAll(found, `${theme} ${tab}, with input`);
        await page.fill(tab === 'single' ? '#mainInput' : '#batchInput', '');
        assert.equal(await page.isDisabled('#mainBtn'), true);
      }
    }
  }
  assertNone(found);
});

// The keyboard focus shows as an outline (or, in a field, the border) of 3:1 against what lies behind it.
test('the keyboard focus indicator of the Convert tab controls meets 3:1 in every theme', async () => {
  const found = [];
  for (const theme of THEMES) {
    await useTheme(theme);
    await page.click('#convertTab');
    await page.locator('.panel-container.mode-single').waitFor();
    await page.evaluate(() => document.activeElement?.blur());
    const seen = new Set();
    for (let step = 0; step < 16; step += 1) {
      await page.keyboard.press('Tab');
      const result = await page.evaluate(() => {
        const element = document.activeElement;
        if (!element || element === document.body) return null;
        const parse = (text) => {
          const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(text);
          return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : [0, 0, 0, 0];
        };
        const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
        const luminance = (c) => c.slice(0, 3).map((v) => {
          const x = v / 255;
          return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
        }).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
        const chain = [];
        for (let e = element.parentElement; e; e = e.parentElement) chain.unshift(e);
        const behind = chain.reduce((c, e) => over(parse(getComputedStyle(e).backgroundColor), c), [255, 255, 255, 1]);
        const style = getComputedStyle(element);
        const outlined = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1;
        const colour = over(parse(outlined ? style.outlineColor : style.borderTopColor), behind);
        const [hi, lo] = [luminance(colour), luminance(behind)].sort((a, b) => b - a);
        const name = element.id ? `#${element.id}` : `${element.tagName.toLowerCase()}.${[...element.classList].join('.')}`;
        return { name, ratio: (hi + 0.05) / (lo + 0.05) };
      });
      if (!result || seen.has(result.name)) continue;
      seen.add(result.name);
      if (result.ratio < 3) found.push(`${theme} focus: ${result.name}: ${result.ratio.toFixed(2)}:1`);
    }
    assert.ok(seen.has('#mainInput') && seen.has('#pickFileBtn'), `${theme}: focus reached ${[...seen].join(', ')}`);
  }
  assertNone(found);
});

test('a Convert tab with a job waiting (its row, the cancel button) and its error line meet AA contrast', async () => {
  const found = [];
  for (const theme of THEMES) {
    await useTheme(theme);
    await page.click('#convertTab');
    const held = await holdCommand(page, 'download_media_stream');
    try {
      // A path that names no file: the host answers with an error once released.
      await page.fill('#mainInput', '/nonexistent/folder/a.mp3');
      await page.click('#mainBtn');
      await held.arrival;
      await page.locator('#cancelBtn').waitFor();
      const id = page.invoked.filter((c) => c.name === 'download_media_stream').at(-1).args.jobId;
      await page.locator(`.job-row.job-queued[data-job-id="${id}"] .job-bar-indeterminate`).waitFor();
      await checkAll(found, `${theme} busy`);
    } finally {
      held.release();
    }
    await page.locator('.error-line').waitFor();
    await checkAll(found, `${theme} error line`);
    await page.unroute('**/invoke/download_media_stream');
  }
  assertNone(found);
});

test('the result and confirmation dialogs meet AA contrast in every theme', async () => {
  const found = [];
  await page.click('#convertTab');
  for (const theme of THEMES) {
    await useTheme(theme);
    await page.evaluate(async () => {
      const { showResult } = await import('/shell/result_dialog.js');
      showResult('resultDownloadTitle', 'resultDownloadMessage', [], '/home/user/Downloads/a_1.mp3');
    });
    await page.locator('#resultDialog').waitFor();
    await checkAll(found, `${theme} result dialog`);
    await page.click('.result-close');
    await page.locator('#resultDialog').waitFor({ state: 'detached' });
    await page.evaluate(async () => {
      const { confirmDialog } = await import('/shell/confirm_dialog.js');
      window.answer = confirmDialog('File Already Exists', 'File "a.mp3" already exists.');
    });
    await page.locator('.confirm-overlay.visible').waitFor();
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.confirm-overlay')).opacity === '1');
    await checkAll(found, `${theme} confirm dialog`);
    await page.click('#confirmCancel');
    await page.locator('.confirm-overlay').waitFor({ state: 'hidden' });
  }
  assertNone(found);
});

test('the cutter editor, audio and video, meets AA contrast in every theme', async () => {
  const found = [];
  const audio = makeTone(path.join(env.home.media, 'tone.mp3'), 2);
  const video = makeTone(path.join(env.home.media, 'clip.mp4'), 2, true);
  for (const file of [audio, video]) {
    for (const theme of THEMES) {
      if (await page.locator('#editor').count()) await page.click('#editorBackBtn');
      await page.locator('.tab-bar').waitFor({ state: 'visible' });
      await useTheme(theme);
      await page.click('#cutterTab');
      await page.locator('#cutterDropZone').waitFor({ state: 'visible' });
      await page.evaluate((uri) => {
        const transfer = new DataTransfer();
        transfer.setData('text/uri-list', uri);
        window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, pathToFileURL(file).href);
      await page.locator('#editor').waitFor({ state: 'visible', timeout: 60_000 });
      await page.waitForFunction(() => document.getElementById('waveCanvas')?.width > 0);
      // One cut: the list of cuts with its clear and remove buttons shows too.
      await page.click('#addCutBtn');
      await page.locator('.cut-tag').first().waitFor();
      // The cut's toast is checked once it has faded in, not halfway.
      await page.waitForFunction(() => {
        const toast = document.querySelector('.toast');
        return !toast || getComputedStyle(toast).opacity === '1';
      });
      await checkAll(found, `${theme} editor ${path.basename(file)}`);
    }
  }
  await page.click('#editorBackBtn');
  assertNone(found);
});

test('the Drops mode, with a run listed (clips, one playing, a failed file) and its job rows, meets AA contrast in every theme', async () => {
  const found = [];
  const track = path.join(env.home.media, 'drops.wav');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'aevalsrc=0.03*sin(2*PI*220*t)+0.9*sin(2*PI*440*t)*between(t\\,8\\,11):s=22050:d=20', track]);
  const text = path.join(env.home.media, 'drops-notes.mp3');
  fs.writeFileSync(text, 'not audio\n');
  await page.click('#cutterTab');
  await page.click('#cutterModeDrops');
  await page.fill('#dropsInput', `${track}\n${text}`);
  await page.click('#mainBtn');
  await page.locator('.drops-run .drops-play').first().waitFor({ timeout: 60_000 });
  await page.locator('.drops-play').nth(1).click();
  await page.locator('.drops-play[aria-pressed="true"]').waitFor();
  await page.fill('#dropsInput', track);
  for (const theme of THEMES) {
    await useTheme(theme);
    await page.locator('.drops-run').waitFor();
    await checkAll(found, `${theme} drops`);
  }
  await page.locator('[data-drops-action="dismiss"]').click();
  await page.fill('#dropsInput', '');
  await page.click('#cutterModeEditor');
  assertNone(found);
});

// The progress bars on show: the fill against its track and against the row around the bar (3:1).
async function barContrast() {
  return page.evaluate(() => {
    const parse = (text) => {
      const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(text);
      return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : [0, 0, 0, 0];
    };
    const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
    const luminance = (c) => c.slice(0, 3).map((v) => {
      const x = v / 255;
      return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    }).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const offenders = [];
    for (const bar of document.querySelectorAll('.job-bar')) {
      const chain = [];
      for (let e = bar.parentElement; e; e = e.parentElement) chain.unshift(e);
      const behind = chain.reduce((c, e) => over(parse(getComputedStyle(e).backgroundColor), c), [255, 255, 255, 1]);
      const track = over(parse(getComputedStyle(bar).backgroundColor), behind);
      const fill = over(parse(getComputedStyle(bar.firstElementChild).backgroundColor), track);
      const id = bar.closest('[data-job-id]').dataset.jobId;
      if (ratio(fill, track) < 3) offenders.push(`bar of ${id}: fill on track ${ratio(fill, track).toFixed(2)}:1`);
      if (ratio(fill, behind) < 3) offenders.push(`bar of ${id}: fill on row ${ratio(fill, behind).toFixed(2)}:1`);
    }
    return offenders;
  });
}

test('the job list (running, done, failed with its details, cancelled, a batch\'s entries) meets AA contrast in every theme', async () => {
  const found = [];
  if (await page.locator('#editor').count()) await page.click('#editorBackBtn');
  await page.click('#convertTab');
  await page.locator('.panel-container.mode-single').waitFor();
  const downloads = () => page.invoked.filter((c) => c.name.startsWith('download_'));
  // Clicks the main button and returns the id of the job it started.
  const start = async () => {
    const before = downloads().length;
    await page.click('#mainBtn');
    await until(() => downloads().length > before, 'the job\'s invocation');
    return downloads().at(-1).args.jobId;
  };
  const ended = (id) => until(() => jobEvents(events, id).some((e) => ['done', 'failed', 'cancelled'].includes(e.stage)),
    `the end of ${id}`, 120_000);
  const closeResult = async () => {
    await page.locator('#resultDialog').waitFor({ timeout: 60_000 });
    await page.click('#closeResultBtn');
  };
  const song = makeTone(path.join(env.home.media, 'list-song.mp3'), 600);
  try {
    // Done, failed and cancelled rows, and a batch with a broken entry.
    await page.click('[data-kind="audio"]');
    await page.fill('#mainInput', makeTone(path.join(env.home.media, 'list-done.wav'), 1));
    const done = await start();
    await page.locator(`.job-row[data-job-id="${done}"] .job-made`).waitFor({ timeout: 60_000 });
    await page.fill('#mainInput', '/nonexistent/list-failed.mp3');
    const failed = await start();
    await ended(failed);
    await page.fill('#mainInput', site.page('list-cancelled'));
    const cancelled = await start();
    await until(() => jobEvents(events, cancelled).length > 0, 'the job to start');
    await page.click(`.job-row[data-job-id="${cancelled}"] [data-job-action="cancel"]`);
    await ended(cancelled);
    await page.click('#batchTab');
    const broken = path.join(env.home.media, 'list-broken.wav');
    fs.writeFileSync(broken, 'not a wave file\n'.repeat(20));
    await page.fill('#batchInput', `${makeTone(path.join(env.home.media, 'list-entry.wav'), 1)}\n${broken}`);
    await page.click('#mainBtn');
    await closeResult();
    await page.click('#convertTab');
    // Two running rows: one with no share known yet, one with its share, speed and time left.
    await page.fill('#mainInput', site.page('list-stuck'));
    const stuck = await start();
    await page.fill('#mainInput', site.media('list-song.mp3', song));
    const slow = await start();
    await until(() => jobEvents(events, slow).some((e) => e.stage === 'downloading' && e.percent > 0), 'the download', 60_000);
    await page.locator(`.job-row[data-job-id="${stuck}"] .job-bar-indeterminate`).waitFor();
    await page.locator(`.job-row[data-job-id="${slow}"] .job-bar[aria-valuenow]`).waitFor();
    await page.locator(`.job-row[data-job-id="${failed}"].job-failed [data-job-action="details"]`).click();
    await page.locator('.job-details').first().waitFor();
    for (const selector of ['.job-done', '.job-failed', '.job-cancelled', '.job-bar-indeterminate', '.job-bar[aria-valuenow]']) {
      assert.ok(await page.locator(`.job-list ${selector}`).count() > 0, selector);
    }
    assert.ok(await page.locator('.job-entry').count() >= 2, 'the batch entries');
    // Every row on show at once: the list's height limit lifted (colours stay as they are); the notices of the
    // finished jobs gone (a notice is checked once it has faded in, with the editor's).
    await page.addStyleTag({ content: '.job-list { max-height: none !important; }' });
    await page.locator('.toast').waitFor({ state: 'detached', timeout: 10_000 });
    for (const theme of THEMES) {
      await useTheme(theme);
      await checkAll(found, `${theme} job list`);
      for (const offender of await barContrast()) found.push(`${theme} job list: ${offender}`);
    }
  } finally {
    site.release('list-song.mp3');
    await page.click('#cancelBtn').catch(() => {});
  }
  assertNone(found);
});

// What a link is, as the host answers it: a medium with formats, subtitles (one automatic) and chapters, and a
// playlist. (The colours are the page's own; the answers only make every part of the card and choices show.)
const LINK_INFO = {
  title: 'A medium with a rather long title that runs out of room', uploader: 'Uploader', duration: 754,
  thumbnail: null, webpageUrl: null, isPlaylist: false, entries: [],
  formats: [360, 480, 720].map((height) => ({ id: `hls-${height}`, ext: 'mp4', width: height * 16 / 9, height, fps: 25,
    vcodec: 'avc1.4d401e', acodec: 'mp4a.40.2', abr: null, tbr: height * 3, filesize: height * 40_000, note: null })),
  subtitles: [{ lang: 'en', name: 'English', auto: false }, { lang: 'de', name: 'Deutsch', auto: false },
    { lang: 'fr', name: 'Français', auto: true }],
  chapters: [{ title: 'One', start: 0, end: 300 }, { title: 'Two', start: 300, end: 754 }],
};
const LIST_INFO = {
  title: 'A playlist', uploader: null, duration: null, thumbnail: null, webpageUrl: null, isPlaylist: true,
  entries: [1, 2, 3, 4].map((index) => ({ index, url: `https://media.example/${index}`, title: `Entry ${index}`, duration: 65 * index })),
  formats: [], subtitles: [], chapters: [],
};

test('the Convert tab\'s card of a link and its choices (quality, range, subtitles, chapters, a playlist) meet AA contrast', async () => {
  const found = [];
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  if (await page.locator('#editor').count()) await page.click('#editorBackBtn');
  await page.route('**/invoke/get_media_info', (route) => {
    const { url } = JSON.parse(route.request().postData() || '{}');
    if (url.endsWith('/list')) return route.fulfill({ json: { ok: LIST_INFO } });
    if (url.endsWith('/broken')) {
      return route.fulfill({ json: { error: 'Could not read the media info: ERROR: Unsupported URL', code: 'tool_failed' } });
    }
    return route.fulfill({ json: { ok: LINK_INFO } });
  });
  try {
    for (const theme of THEMES) {
      await useTheme(theme);
      await page.click('#convertTab');
      await page.click('[data-kind="video"]');
      for (const [name, ready] of [['medium', '#chaptersBox'], ['list', '#playlistBox'], ['broken', '.media-card-failed']]) {
        await page.fill('#mainInput', `https://media.example/${theme}/${name}`);
        await page.keyboard.press('Enter');
        await page.locator(ready).waitFor();
        if (name === 'medium') {
          await page.selectOption('#qualitySelect', 'more');
          await page.check('#subtitleAutoCheck');
          await page.check('[data-subtitle="en"]');
          await page.check('[data-chapters="split"]');
          // A refused end: marked, with its text on the error line.
          await page.fill('#convertEndInput', 'soon');
          await page.press('#convertEndInput', 'Enter');
          await page.locator('.range-input[aria-invalid="true"]').waitFor();
        }
        await checkAll(found, `${theme} convert ${name}`);
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, `convert-${name}-${theme}.png`) });
        if (name === 'medium') await page.fill('#convertEndInput', '');
      }
      await page.fill('#mainInput', '');
    }
  } finally {
    await page.unroute('**/invoke/get_media_info');
  }
  assertNone(found);
});
