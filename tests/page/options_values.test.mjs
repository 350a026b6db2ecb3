// The Options screen states what this build really uses, in every language (the engine in use and how old, when
// updates are checked, what encodes), none of the fixed claims it used to make; and the page names the download
// folder by its real path in every language.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startAll, launchBrowser, newPage, openPanel } from './support.mjs';
import { LANGUAGES } from '../../page/i18n/index.js';
import { TEXTS } from './texts_file.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The fixed claims the screen made in every build, label and value, as each language wrote them.
const FIXED_CLAIMS = {
  en: ['Default Output Quality:', 'High (Lossless)', 'Hardware Acceleration:', 'Enabled', 'Auto Update Check:', 'Active'],
  ua: ['Якість за замовчуванням:', 'Висока (без втрат)', 'Апаратне прискорення:', 'Увімкнено', 'Автоперевірка оновлень:',
    'Активна'],
  zh: ['默认输出质量：', '高（无损）', '硬件加速：', '已启用', '自动检查更新：', '已开启'],
  es: ['Calidad de salida predeterminada:', 'Alta (sin pérdida)', 'Aceleración por hardware:', 'Activada',
    'Buscar actualizaciones:', 'Activo'],
  fr: ['Qualité de sortie par défaut :', 'Haute (sans perte)', 'Accélération matérielle :', 'Activée',
    'Vérification des mises à jour :', 'Activée'],
  ru: ['Качество по умолчанию:', 'Высокое (без потерь)', 'Аппаратное ускорение:', 'Включено', 'Автопроверка обновлений:',
    'Активна'],
  pl: ['Domyślna jakość wyjściowa:', 'Wysoka (bezstratna)', 'Akceleracja sprzętowa:', 'Włączona',
    'Automatyczne aktualizacje:', 'Aktywne'],
  de: ['Standard-Ausgabequalität:', 'Hoch (verlustfrei)', 'Hardwarebeschleunigung:', 'Aktiviert',
    'Automatische Updateprüfung:', 'Aktiv'],
  pt: ['Qualidade de saída padrão:', 'Alta (sem perdas)', 'Aceleração por hardware:', 'Ativada', 'Verificar atualizações:',
    'Ativo'],
};

// What the Downloads folder was called instead of its path.
const FOLDER_NAMES = ['Downloads folder', 'Завантаження', 'Загрузки', 'Descargas', 'Téléchargements', 'Pobrane', '下载'];

// The encoders core/media_formats.json's settings name (stream copies aside).
function tableEncoders() {
  const table = JSON.parse(fs.readFileSync(path.resolve(import.meta.dirname, '../../core/media_formats.json'), 'utf8'));
  const found = new Set();
  const walk = (value) => {
    if (Array.isArray(value)) {
      value.forEach((option, index) => {
        if (/^-(c|codec):[av]$/.test(option) && value[index + 1] !== 'copy') found.add(value[index + 1]);
      });
    } else if (value && typeof value === 'object') Object.values(value).forEach(walk);
  };
  walk(table.encoders);
  return [...found];
}

const lines = async (locator) => (await locator.innerText()).split('\n').map((line) => line.trim()).filter(Boolean);

test('Options shows the engine in use, the update checks and the encoders instead of fixed claims, in nine languages',
  async () => {
    const ffmpegVersion = /^ffmpeg version (\S+)/.exec(execFileSync('/usr/bin/ffmpeg', ['-version'], { encoding: 'utf8' }))[1];
    const ytdlpVersion = execFileSync('/usr/bin/yt-dlp', ['--version'], { encoding: 'utf8' }).trim();
    const encoders = tableEncoders();
    assert.ok(encoders.includes('libmp3lame'), encoders.join(' '));
    const env = await startAll();
    const page = await newPage(browser);
    try {
      await openPanel(page, env.host);
      await page.locator('#optionsTab').click();
      await page.locator('#engineBox .engine-row').first().waitFor();
      const box = page.locator('.options-box');
      for (const code of LANGUAGES) {
        await page.locator('#languageSelect').selectOption(code);
        const texts = Object.fromEntries(Object.entries(TEXTS.texts).map(([key, byLanguage]) => [key, byLanguage[code]]));
        const shown = await lines(box);
        for (const claim of FIXED_CLAIMS[code]) assert.ok(!shown.includes(claim), `${code}: "${claim}" in ${shown}`);
        assert.doesNotMatch(shown.join('\n'), /Vozadud/, code);
        assert.deepEqual(await lines(page.locator('#optionsEngineLine')),
          ['🛠️', texts.optionsEngine, `yt-dlp ${ytdlpVersion} (${texts.engineOldNote})`], code);
        assert.deepEqual(await lines(page.locator('#optionsUpdatesLine')),
          ['🔄', texts.optionsUpdates, texts.optionsUpdatesAtStart], code);
        assert.deepEqual(await lines(page.locator('#optionsEncodingLine')),
          ['🎞️', texts.optionsEncoding, texts.optionsEncodingValue.replace('{}', ffmpegVersion)], code);
        const cuts = (await lines(page.locator('#optionsCutEncodersLine'))).at(-1);
        for (const encoder of encoders) assert.ok(cuts.includes(encoder), `${code}: ${encoder} not in ${cuts}`);
        assert.match(cuts, /^MP3: libmp3lame(, |$)/, code);
        assert.equal((await lines(page.locator('#optionsCutEncodersLine')))[1], texts.optionsCutEncoders, code);
      }
    } finally {
      await page.close();
      await env.stop();
    }
  });

test('the destination box names the download folder by its real path in every language', async () => {
  const env = await startAll();
  const page = await newPage(browser);
  try {
    await openPanel(page, env.host);
    const full = [...env.home.downloads];
    const short = full.length <= 28 ? env.home.downloads : `${full.slice(0, 12).join('')}...${full.slice(-12).join('')}`;
    for (const code of LANGUAGES) {
      await page.locator('#languageSelect').selectOption(code);
      for (const tab of ['single', 'batch']) {
        await page.click(`[data-tab="${tab}"]`);
        const destination = page.locator('#destPath');
        assert.equal(await destination.textContent(), short, `${code} ${tab}`);
        assert.equal(await destination.getAttribute('title'), env.home.downloads, `${code} ${tab}`);
        const boxText = await page.locator('.destination-box').innerText();
        for (const name of FOLDER_NAMES) assert.ok(!boxText.includes(name), `${code} ${tab}: "${name}" in ${boxText}`);
      }
    }
  } finally {
    await page.close();
    await env.stop();
  }
});
