// The main panel in chromium against the real headless host: themes (with screenshots of every
// tab), languages, tab switching, dropped files, and the page's own validation texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startAll, launchBrowser, newPage, openPanel, waitForText, until, invokeFromPage, SCREENSHOT_DIR,
} from './support.mjs';
import './texts_file.mjs';
import { CATALOGUE } from '../../page/i18n/index.js';

let browser;
let env;
before(async () => {
  browser = await launchBrowser();
  env = await startAll();
});
after(async () => {
  await browser?.close();
  await env?.stop();
});

async function panelPage() {
  const page = await newPage(browser);
  await openPanel(page, env.host);
  return page;
}

const colours = (page) => page.evaluate(() => {
  const panel = getComputedStyle(document.getElementById('panel'));
  const active = getComputedStyle(document.querySelector('.tab-btn.active'));
  return { background: panel.backgroundColor, border: panel.borderTopColor, accent: active.backgroundColor };
});

test('each theme paints the panel in its colours; screenshots of the four tabs in every theme', async () => {
  const page = await panelPage();
  try {
    assert.deepEqual(await colours(page),
      { background: 'rgb(13, 13, 13)', border: 'rgb(26, 26, 26)', accent: 'rgb(0, 170, 255)' });
    const expected = {
      light: { background: 'rgb(245, 245, 247)', border: 'rgb(224, 224, 224)', accent: 'rgb(0, 122, 255)' },
      neon: { background: 'rgb(11, 0, 26)', border: 'rgb(255, 0, 255)', accent: 'rgb(0, 255, 255)' },
      dark: { background: 'rgb(13, 13, 13)', border: 'rgb(26, 26, 26)', accent: 'rgb(0, 170, 255)' },
    };
    fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
    for (const theme of ['light', 'neon', 'dark']) {
      await page.click(`[data-theme="${theme}"]`);
      assert.deepEqual(await colours(page), expected[theme], theme);
      assert.equal(await page.getAttribute(`[data-theme="${theme}"]`, 'title'),
        `${theme[0].toUpperCase()}${theme.slice(1)} Theme`);
      for (const tab of ['single', 'batch', 'extension', 'cutter']) {
        await page.click(`[data-tab="${tab}"]`);
        await page.locator(`.panel-container.mode-${tab}.theme-${theme}`).waitFor();
        const file = path.join(SCREENSHOT_DIR, `${tab}-${theme}.png`);
        await page.screenshot({ path: file });
        assert.ok(fs.statSync(file).size > 0);
      }
      await page.click('[data-tab="single"]');
    }
    // The window's background follows the theme: told once at start and once per change of theme.
    const told = () => page.invoked.filter((c) => c.kind === 'window' && c.name === 'set_background')
      .map((c) => c.args.color);
    const wanted = ['dark', 'light', 'neon', 'dark'].map((theme) => expected[theme].background);
    await until(() => told().length >= wanted.length, 'the window backgrounds');
    assert.deepEqual(told(), wanted);
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor),
      expected.dark.background);
  } finally {
    await page.context().close();
  }
});

test('the language choice is stored and survives a reload; the error line follows the language', async () => {
  const page = await panelPage();
  try {
    assert.equal(await page.locator('#convertTab').textContent(), '📄 Convert');
    await page.selectOption('#languageSelect', 'ua');
    assert.equal(await page.locator('#convertTab').textContent(), '📄 Конвертувати');
    assert.equal(await page.evaluate(() => localStorage.getItem('plenatrix_lang')), 'ua');

    await page.reload();
    await page.locator('.tab-bar').waitFor();
    assert.equal(await page.locator('#convertTab').textContent(), '📄 Конвертувати');
    assert.equal(await page.inputValue('#languageSelect'), 'ua');

    await page.fill('#mainInput', 'httpdocs/clip.mp3');
    await page.click('#mainBtn');
    assert.equal(await page.locator('#errorLine').textContent(), 'Помилка: Неправильний формат URL');

    const lines = [
      ['fr', 'Erreur : Format d’URL invalide'], ['zh', '错误：URL 格式无效'], ['en', 'Error: Invalid URL format'],
    ];
    for (const [code, line] of lines) {
      await page.selectOption('#languageSelect', code);
      assert.equal(await page.locator('#errorLine').textContent(), line, code);
    }
  } finally {
    await page.context().close();
  }
});

test('titles, labels and placeholders of the panel and the Cutter tab follow the language', async () => {
  const page = await panelPage();
  // [what is read, how, the key whose text it shows]
  const batch = [
    ['label[for="archiveName"]', 'text', 'destArchiveName'], ['#minimizeBtn', 'title', 'windowMinimize'],
    ['#closeBtn', 'title', 'windowClose'], ['[data-theme="dark"]', 'title', 'themeDark'],
    ['[data-theme="light"]', 'aria-label', 'themeLight'], ['[data-theme="neon"]', 'title', 'themeNeon'],
    ['#languageSelect', 'aria-label', 'languageLabel'],
  ];
  const cutter = [['#keepFullCheck + span', 'text', 'cutterFullExport']];
  const read = ([selector, how]) => (how === 'text'
    ? page.locator(selector).textContent() : page.locator(selector).getAttribute(how));
  try {
    for (const code of ['pl', 'ru', 'en', 'zh']) {
      await page.selectOption('#languageSelect', code);
      await page.click('[data-tab="batch"]');
      for (const entry of batch) assert.equal(await read(entry), CATALOGUE[code][entry[2]], `${code} ${entry[0]}`);
      await page.click('[data-tab="cutter"]');
      for (const entry of cutter) assert.equal(await read(entry), CATALOGUE[code][entry[2]], `${code} ${entry[0]}`);
      await page.check('#useRangeCheck');
      assert.equal(await page.getAttribute('#rangeStartInput', 'placeholder'),
        CATALOGUE[code].rangeExample.replace('{}', '01:20:00'), code);
      await page.uncheck('#useRangeCheck');
    }
    assert.equal(await page.locator('#rangeStartInput').count(), 0);
    await page.selectOption('#languageSelect', 'pl');
    await page.click('[data-tab="batch"]');
    // The download folder is named by its path in every language.
    assert.deepEqual([await page.getAttribute('#destPath', 'title'), await page.getAttribute('#closeBtn', 'title')],
      [env.home.downloads, 'Zamknij']);
  } finally {
    await page.context().close();
  }
});

test('a stored code outside the nine leaves the page in English', async () => {
  const page = await newPage(browser);
  try {
    await page.addInitScript(() => localStorage.setItem('plenatrix_lang', 'uk'));
    await openPanel(page, env.host);
    assert.equal(await page.locator('#batchTab').textContent(), '📁 Batch');
  } finally {
    await page.context().close();
  }
});

test('"de" shows the Options screen and its extension notice in German', async () => {
  const page = await panelPage();
  try {
    await page.selectOption('#languageSelect', 'de');
    await page.click('[data-tab="extension"]');
    assert.equal(await page.locator('.notice-title').textContent(), 'HINWEIS ZUR ERWEITERUNG');
    assert.equal(await page.locator('.notice-text b').count(), 2);
    assert.match(await page.locator('.notice-text').textContent(), /^Die Erweiterung durchsucht/);
    assert.equal(await page.locator('#optionsTab').textContent(), '⚙️ Optionen');
    assert.doesNotMatch(await page.locator('.options-box').textContent(), /Vozadud/);
    assert.equal(await page.locator('.destination-box').count(), 0);
    assert.equal(await page.locator('#mainBtn').count(), 0);
  } finally {
    await page.context().close();
  }
});

test('switching tabs empties the input and the error but keeps the archive name', async () => {
  const page = await panelPage();
  try {
    await page.click('[data-tab="batch"]');
    await page.fill('#archiveName', 'my_archive');
    await page.fill('#batchInput', '/home/u/notes.txt');
    await page.click('#mainBtn');
    assert.equal(await page.locator('#errorLine').textContent(), 'Error: Contains invalid URLs or file paths.');
    await page.click('[data-tab="single"]');
    assert.equal(await page.locator('#errorLine').count(), 0);
    assert.equal(await page.inputValue('#mainInput'), '');
    assert.equal(await page.isDisabled('#mainBtn'), true);
    await page.click('[data-tab="batch"]');
    assert.equal(await page.inputValue('#batchInput'), '');
    assert.equal(await page.inputValue('#archiveName'), 'my_archive');
    await until(() => page.invoked.filter((c) => c.name === 'center').length === 3, 'a centring per switch');
  } finally {
    await page.context().close();
  }
});

test('a download folder the host refuses keeps the choice as it was and the error line says why', async () => {
  const page = await panelPage();
  const gone = path.join(env.home.root, 'gone');
  try {
    const shown = await page.locator('#destPath').textContent();
    const cases = [
      ['-x', 'The download folder must be an absolute path: -x'],
      [gone, `Not a folder: ${gone}`],
    ];
    for (const [folder, message] of cases) {
      // The dialog's answer stands in for a folder chosen by the user; the real host judges it.
      await page.route('**/invoke/select_directory', (route) => route.fulfill({
        contentType: 'application/json', body: JSON.stringify({ ok: folder }),
      }));
      await page.click('#changeDirBtn');
      await waitForText(page, '#errorLine', `Error: ${message}`);
      assert.equal(await page.locator('#destPath').textContent(), shown, folder);
      assert.equal(await page.locator('#resetDirBtn').count(), 0, folder);
      await page.unroute('**/invoke/select_directory');
    }
    const stored = await invokeFromPage(page, 'get_config_download_dir');
    assert.deepEqual(stored, { ok: null });
  } finally {
    await page.context().close();
  }
});

test('validation texts of the Convert and Batch tabs', async () => {
  const page = await panelPage();
  try {
    // A link to this computer is explained as such, not as a malformed link.
    const local = 'Links to this computer or the local network cannot be downloaded: paste the link of a web page, '
      + 'or choose the file itself';
    const cases = [
      ['http://localhost/video', local],
      ['https://localhost:3000/x', local],
      ['httpdocs/clip.mp3', 'Invalid URL format'],
      ['/home/u/../secret/clip.mp3', 'Invalid file path or format'],
      ['/home/u/notes.txt', 'Invalid file path or format'],
    ];
    for (const [input, message] of cases) {
      await page.fill('#mainInput', input);
      await page.click('#mainBtn');
      assert.equal(await page.locator('#errorLine').textContent(), `Error: ${message}`, input);
      assert.equal(await page.isDisabled('[data-tab="batch"]'), false);
    }
    await page.click('[data-tab="batch"]');
    await page.fill('#batchInput', 'https://example.com/a\n\nhttp://localhost:9/b\n');
    await page.click('#mainBtn');
    assert.equal(await page.locator('#errorLine').textContent(), 'Error: Contains invalid URLs or file paths.');
    assert.equal(page.invoked.filter((c) => c.name.startsWith('download_')).length, 0);
  } finally {
    await page.context().close();
  }
});

test('dropped files: media paths on Batch, the first media path on Convert, nothing on Options', async () => {
  const page = await panelPage();
  const a = '/home/u/Music/first song.mp3';
  const b = '/home/u/Video/<b>second</b>.MP4';
  const txt = '/home/u/notes.txt';
  const dropFiles = (paths) => page.evaluate((list) => {
    const data = new DataTransfer();
    data.setData('text/uri-list', list.map((p) => `file://${p.split('/').map(encodeURIComponent).join('/')}`).join('\r\n'));
    const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data });
    window.dispatchEvent(over);
    window.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    return over.defaultPrevented;
  }, paths);
  try {
    await page.click('[data-tab="batch"]');
    assert.equal(await dropFiles([a, txt, b]), true);
    assert.equal(await page.inputValue('#batchInput'), `${a}\n${b}`);
    await dropFiles([txt]);
    assert.equal(await page.inputValue('#batchInput'), `${a}\n${b}`);
    assert.equal(await page.isDisabled('#mainBtn'), false);

    await page.click('[data-tab="single"]');
    await dropFiles([b, a]);
    assert.equal(await page.inputValue('#mainInput'), b);
    assert.equal(await page.locator('.main-input b').count(), 0);

    await page.click('[data-tab="extension"]');
    await dropFiles([a]);
    await page.click('[data-tab="single"]');
    assert.equal(await page.inputValue('#mainInput'), '');
  } finally {
    await page.context().close();
  }
});

test('the destination box shows the configured folder shortened, and resets to the real Downloads path', async () => {
  const folder = path.join(env.home.home, 'a-rather-long-folder-name', 'for <converted> media');
  fs.mkdirSync(folder, { recursive: true });
  const page = await newPage(browser);
  try {
    await page.goto(env.host.url);
    await invokeFromPage(page, 'set_custom_download_dir', { path: folder });
    await page.reload();
    await page.locator('.tab-bar').waitFor();
    const shown = page.locator('#destPath');
    const full = [...folder];
    assert.equal(await shown.textContent(), `${full.slice(0, 12).join('')}...${full.slice(-12).join('')}`);
    assert.equal(await shown.getAttribute('title'), folder);
    // The reset button names the folder it goes back to by its path.
    assert.equal(await page.locator('#resetDirBtn').getAttribute('title'), `Back to ${env.home.downloads}`);
    await page.click('#resetDirBtn');
    const downloads = [...env.home.downloads];
    const short = downloads.length <= 28 ? env.home.downloads
      : `${downloads.slice(0, 12).join('')}...${downloads.slice(-12).join('')}`;
    await waitForText(page, '#destPath', short);
    assert.equal(await shown.getAttribute('title'), env.home.downloads);
    assert.equal(await page.locator('#resetDirBtn').count(), 0);
    assert.deepEqual(page.invoked.filter((c) => c.name === 'set_custom_download_dir').at(-1).args, { path: null });
    await page.reload();
    await page.locator('.tab-bar').waitFor();
    assert.equal(await shown.textContent(), short);
  } finally {
    await page.context().close();
  }
});

test('title bar buttons and drag region reach the window; toasts replace each other; ripples come and go', async () => {
  const page = await panelPage();
  try {
    await page.click('#minimizeBtn');
    await page.click('#closeBtn');
    await page.mouse.move(200, 14);
    await page.mouse.down();
    await page.mouse.up();
    await until(() => ['minimize', 'close', 'start_dragging'].every((op) => page.invoked.some((c) => c.name === op)),
      'the three window operations');
    assert.equal(page.invoked.filter((c) => c.name === 'start_dragging').length, 1);
    assert.equal(await page.getAttribute('.title-logo', 'src'), 'logo.png');
    assert.equal(await page.evaluate(() => document.querySelector('.title-logo').naturalWidth), 1024);

    const toasts = await page.evaluate(async () => {
      const { showToast } = await import('/shell/toast.js');
      showToast('first');
      showToast('<b>second</b>');
      return [...document.querySelectorAll('.toast')].map((e) => e.innerHTML);
    });
    assert.deepEqual(toasts, ['✅ &lt;b&gt;second&lt;/b&gt;']);
    await page.locator('.toast').waitFor({ state: 'detached' });

    await page.fill('#mainInput', '/home/u/a.mp3');
    const box = await page.locator('#mainBtn').boundingBox();
    await page.evaluate(([x, y]) => document.getElementById('mainBtn').dispatchEvent(
      new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: x, clientY: y })), [box.x + 10, box.y + 10]);
    assert.equal(await page.locator('.ripple-clip .ripple').count(), 1);
    await page.locator('.ripple-clip').waitFor({ state: 'detached' });
  } finally {
    await page.context().close();
  }
});

test('the confirmation dialog answers Yes and Cancel, labelled in the page language', async () => {
  const page = await panelPage();
  try {
    await page.selectOption('#languageSelect', 'ua');
    const ask = (title, text) => page.evaluate(async ([t, x]) => {
      const { confirmDialog } = await import('/shell/confirm_dialog.js');
      window.answer = confirmDialog(t, x);
    }, [title, text]);
    await ask('File Already Exists', 'File "<i>a</i>.mp3" already exists.');
    await page.locator('.confirm-overlay.visible').waitFor();
    assert.equal(await page.locator('.confirm-text').textContent(), 'File "<i>a</i>.mp3" already exists.');
    assert.deepEqual([await page.textContent('#confirmYes'), await page.textContent('#confirmCancel')], ['Так', 'Скасувати']);
    await page.click('#confirmYes');
    assert.equal(await page.evaluate(() => window.answer), true);
    await page.locator('.confirm-overlay').waitFor({ state: 'hidden' });
    await ask('Update Available', 'Again?');
    await page.locator('.confirm-overlay.visible').waitFor();
    await page.click('#confirmCancel');
    assert.equal(await page.evaluate(() => window.answer), false);
    await page.locator('.confirm-overlay').waitFor({ state: 'hidden' });
    await page.selectOption('#languageSelect', 'en');
    await ask('File Already Exists', 'Once more?');
    await page.locator('.confirm-overlay.visible').waitFor();
    assert.deepEqual([await page.textContent('#confirmYes'), await page.textContent('#confirmCancel')], ['Yes', 'Cancel']);
    await page.click('#confirmYes');
    assert.equal(await page.locator('.confirm-overlay').count(), 1);
  } finally {
    await page.context().close();
  }
});
