// Host error texts in the page's language: a failure that names its catalogue entry is told through it with its
// slots' values carried over, anything else stays the host's English text; every failure text the host's sources
// write is a host entry of the catalogue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import './texts_file.mjs';
import { CATALOGUE, LANGUAGES } from '../../page/i18n/index.js';
import { translateHostError } from '../../page/i18n/host_errors.js';

const ROOT = path.resolve(import.meta.dirname, '../..');
const HOST_KEYS = Object.keys(CATALOGUE.en).filter((key) => key.startsWith('host'));

test('a failure naming its entry is translated and its values carry over; anything else stays English', () => {
  const cases = [
    ['de', 'File not found: /home/me/Music/a b.mp3', 'hostFileNotFound', ['/home/me/Music/a b.mp3'],
      'Datei nicht gefunden: /home/me/Music/a b.mp3'],
    ['zh', 'File not found: /tmp/x/{}$&.mp3', 'hostFileNotFound', ['/tmp/x/{}$&.mp3'], '找不到文件：/tmp/x/{}$&.mp3'],
    ['ua', 'Invalid URL provided', 'hostInvalidUrl', [], 'Вказано недійсне посилання'],
    ['fr', 'Failed to execute /opt/tools/yt-dlp. Error: No such file or directory', 'hostExecuteFailed',
      ['/opt/tools/yt-dlp', 'No such file or directory'],
      'Impossible d’exécuter /opt/tools/yt-dlp. Erreur : No such file or directory'],
    ['ru', 'FFmpeg failed for segment 2: [mp3] Invalid data found', 'hostFfmpegSegmentFailed',
      ['2', '[mp3] Invalid data found'], 'Ошибка FFmpeg во фрагменте 2: [mp3] Invalid data found'],
    ['pt', 'Invalid cut range: start 5.000, duration -1.000', 'hostInvalidCutRange', ['5.000', '-1.000'],
      'Intervalo de corte inválido: início 5.000, duração -1.000'],
    ['zh', 'Host answered 502 without a result', 'hostNoResult', ['502'], '主程序返回了 502，但没有结果'],
    ['de', 'File not found: ', 'hostFileNotFound', [''], 'Datei nicht gefunden: '],
    // English, and a language the catalogue lacks, keep the English text.
    ['en', 'File not found: /a', 'hostFileNotFound', ['/a'], 'File not found: /a'],
    ['xx', 'File not found: /a', 'hostFileNotFound', ['/a'], 'File not found: /a'],
    // No entry named, or one the catalogue does not hold: the host's text as written.
    ['ru', 'Something new went wrong: /a', null, [], 'Something new went wrong: /a'],
    ['de', 'File not found: /a', 'hostNoSuchEntry', ['/a'], 'File not found: /a'],
    ['de', 'File not found: /a', 'hasOwnProperty', ['/a'], 'File not found: /a'],
    ['de', '', undefined, undefined, ''],
  ];
  for (const [language, text, key, args, expected] of cases) {
    assert.equal(translateHostError(language, { text, key, args }), expected, `${language}: ${JSON.stringify(text)}`);
  }
});

test('every host entry is in every language', () => {
  assert.ok(HOST_KEYS.includes('hostFileNotFound'));
  for (const code of LANGUAGES) {
    for (const key of HOST_KEYS) assert.equal(typeof CATALOGUE[code][key], 'string', `${code}.${key}`);
  }
});

// The C++ sources of the host.
function sources(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sources(full);
    return /\.(cpp|h)$/.test(entry.name) ? [fs.readFileSync(full, 'utf8')] : [];
  });
}
const HOST_DIRS = ['app', 'single_convert', 'batch_convert', 'smart_cutter', 'services', 'options', 'platform', 'core'];

// A fail(...) call with a literal text (adjacent literals joined), as the format text with every replacement field
// written "{}".
const FAIL_LITERAL = /\bfail\(\s*(?:ErrorCode::\w+,\s*)?((?:"(?:[^"\\\n]|\\.)*"\s*)+)/g;
export function failureTexts(source) {
  return [...source.matchAll(FAIL_LITERAL)].map((call) => [...call[1].matchAll(/"((?:[^"\\\n]|\\.)*)"/g)]
    .map((literal) => JSON.parse(`"${literal[1]}"`)).join('')
    .replace(/\{[^{}]*\}/g, '{}'));
}

test('the scanner reads the failure texts of fail(...) calls', () => {
  const cases = [
    ['return fail("Invalid URL provided");', ['Invalid URL provided']],
    ['co_return fail(ErrorCode::NotFound, "File not found: {}", path);', ['File not found: {}']],
    ['fail(ErrorCode::InvalidArgument, "Invalid cut range: start {:.3f}, duration {:.3f}", a, b)',
      ['Invalid cut range: start {}, duration {}']],
    ['fail(ErrorCode::InvalidArgument,\n      "This URL is not supported "\n      "at all.")', ['This URL is not supported at all.']],
    ['fail("Could not locate downloaded file on disk. yt-dlp output:\\n" + output)',
      ['Could not locate downloaded file on disk. yt-dlp output:\n']],
    ['fail(std::strerror(errno)); fail(text);', []],
  ];
  for (const [source, expected] of cases) assert.deepEqual(failureTexts(source), expected, source);
});

test('every failure text the host writes is a host entry of the catalogue', () => {
  const entries = new Set(HOST_KEYS.map((key) => CATALOGUE.en[key]));
  const written = new Set(HOST_DIRS.flatMap((dir) => sources(path.join(ROOT, dir))).flatMap(failureTexts));
  assert.ok(written.has('File not found: {}') && written.size > 100, 'the scan finds the host\'s failure texts');
  assert.deepEqual([...written].filter((text) => !entries.has(text)), [], 'failure texts that are no catalogue entry');
});

test('each host entry is a text the host (or the bridge) writes', () => {
  const written = [
    ...HOST_DIRS.flatMap((dir) => sources(path.join(ROOT, dir))),
    fs.readFileSync(path.join(ROOT, 'page', 'bridge.js'), 'utf8'),
  ].join('\n');
  const missing = [];
  for (const key of HOST_KEYS) {
    // Each fixed part between the slots, written as in a C++ or JS string literal.
    for (const part of CATALOGUE.en[key].split('{}').filter((text) => text !== '')) {
      if (!written.includes(part.replaceAll('\n', '\\n'))) missing.push(`${key}: ${JSON.stringify(part)}`);
    }
  }
  assert.deepEqual(missing, []);
});
