// Host error texts in the page's language: known English templates are translated with their variable
// parts carried over, anything else stays the host's English text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { CATALOGUE, LANGUAGES } from '../../page/i18n/index.js';
import { translateHostError, addHostErrorTemplate, hostErrorTemplateKeys } from '../../page/i18n/host_errors.js';

const ROOT = path.resolve(import.meta.dirname, '../..');

test('a known template is translated and its variable parts carry over; anything else stays English', () => {
  const cases = [
    ['de', 'File not found: /home/me/Music/a b.mp3', 'Datei nicht gefunden: /home/me/Music/a b.mp3'],
    ['zh', 'File not found: /tmp/x/{}$&.mp3', '找不到文件：/tmp/x/{}$&.mp3'],
    ['ua', 'Invalid URL provided', 'Вказано недійсне посилання'],
    ['fr', 'Failed to execute /opt/tools/yt-dlp. Error: No such file or directory',
      'Impossible d’exécuter /opt/tools/yt-dlp. Erreur : No such file or directory'],
    ['ru', 'FFmpeg failed for segment 2: [mp3] Invalid data found', 'Ошибка FFmpeg во фрагменте 2: [mp3] Invalid data found'],
    ['pl', 'FFmpeg failed: /a.mp3: No such file or directory', 'FFmpeg zakończył się błędem: /a.mp3: No such file or directory'],
    ['es', 'Could not locate downloaded file on disk. yt-dlp output:\n[download] nothing\n',
      'No se encontró el archivo descargado en el disco. Salida de yt-dlp:\n[download] nothing\n'],
    ['pt', 'Invalid cut range: start 5.000, duration -1.000', 'Intervalo de corte inválido: início 5.000, duração -1.000'],
    ['de', 'Invalid file name: ../x', 'Ungültiger Dateiname: ../x'],
    ['fr', 'Not a folder: /a b', 'Ce n’est pas un dossier : /a b'],
    ['ua', 'The download folder must be an absolute path: -x', 'Тека завантажень має бути абсолютним шляхом: -x'],
    // The longer template wins over a shorter one that also matches.
    ['zh', 'Host answered 502 without a result', '主程序返回了 502，但没有结果'],
    ['de', 'Host answered 404 Not Found', 'Hauptprogramm antwortete 404 Not Found'],
    ['de', 'File not found: ', 'Datei nicht gefunden: '],
    // No template matches: the host's text as written.
    ['de', 'Invalid URL provided.', 'Invalid URL provided.'],
    ['ru', 'Something new went wrong: /a', 'Something new went wrong: /a'],
    ['fr', 'prefix File not found: /a', 'prefix File not found: /a'],
    ['de', '', ''],
    // English, and a language the catalogue lacks, keep the English text.
    ['en', 'File not found: /a', 'File not found: /a'],
    ['xx', 'File not found: /a', 'File not found: /a'],
  ];
  for (const [language, text, expected] of cases) {
    assert.equal(translateHostError(language, text), expected, `${language}: ${JSON.stringify(text)}`);
  }
});

test('every host template is a catalogue key of every language, and every host key is a template', () => {
  const keys = hostErrorTemplateKeys();
  assert.deepEqual(keys, Object.keys(CATALOGUE.en).filter((key) => key.startsWith('host')));
  for (const code of LANGUAGES) {
    for (const key of keys) assert.equal(typeof CATALOGUE[code][key], 'string', `${code}.${key}`);
  }
});

// Source files whose failure texts reach the page.
function sources(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sources(full);
    return /\.(cpp|h)$/.test(entry.name) ? [fs.readFileSync(full, 'utf8')] : [];
  });
}

test('each template is the text the host (or the bridge) writes', () => {
  const written = [
    ...['app', 'single_convert', 'batch_convert', 'smart_cutter', 'services', 'options', 'core']
      .flatMap((dir) => sources(path.join(ROOT, dir))),
    fs.readFileSync(path.join(ROOT, 'page', 'bridge.js'), 'utf8'),
  ].join('\n');
  const missing = [];
  for (const key of hostErrorTemplateKeys()) {
    // Each fixed part between the slots, written as in a C++ or JS string literal.
    for (const part of CATALOGUE.en[key].split('{}').filter((text) => text !== '')) {
      if (!written.includes(part.replaceAll('\n', '\\n'))) missing.push(`${key}: ${JSON.stringify(part)}`);
    }
  }
  assert.deepEqual(missing, []);
});

test('another module can add a template of its own catalogue key', () => {
  CATALOGUE.en.testEngineMissing = 'The engine {} is missing';
  CATALOGUE.de.testEngineMissing = 'Die Engine {} fehlt';
  try {
    assert.equal(translateHostError('de', 'The engine deno is missing'), 'The engine deno is missing');
    addHostErrorTemplate('testEngineMissing');
    assert.equal(translateHostError('de', 'The engine deno is missing'), 'Die Engine deno fehlt');
    assert.equal(translateHostError('pl', 'The engine deno is missing'), 'The engine deno is missing');
    assert.equal(translateHostError('de', 'File not found: /a'), 'Datei nicht gefunden: /a');
    assert.throws(() => addHostErrorTemplate('noSuchKey'), /noSuchKey is not a catalogue key/);
  } finally {
    delete CATALOGUE.en.testEngineMissing;
    delete CATALOGUE.de.testEngineMissing;
  }
});
