// Texts the user reads come from the catalogue: no page module passes literal words to a dialog,
// toast or loader, writes them into an element, or puts them between tags or in a visible attribute.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import './texts_file.mjs';
import { CATALOGUE } from '../../page/i18n/index.js';

const PAGE_DIR = path.resolve(import.meta.dirname, '../../page');

// Literal words the page may show as they are, each with its reason.
const ALLOWED = new Map([
  ['Plenatrix', 'the application name in the title bar'],
]);

// Functions whose arguments the user reads; a literal there is a bypass.
const SHOWN_CALL = /\b(alert|alertBox|showToast|confirmDialog|showLoader)\(\s*(['"`])/;
// Functions that take catalogue keys: their literal arguments named like keys must be keys.
const KEYED_CALL = /\b(t|showResult)\(([^()]*)\)/g;
const KEY_LIKE = /^[a-z]+[A-Z]\w*$/;
// Properties and state fields the page shows as they are.
const SHOWN_FIELD = /\.(textContent|innerText|title|placeholder|loaderText|errorText)\s*=\s*(['"`])([^'"`]*)\2/;
// Words after a tag and before the next one, outside any ${…} part.
const TAG_TEXT = /<\/?[a-z][\w-]*(?:\s[^<>]*)?>([^<>]*)(?=<)/g;
// Markup made of a literal: escapeHtml('…') or escapeHtml(busy ? '…' : …).
const ESCAPED_LITERAL = /\bescapeHtml\(((?:[^()]|\([^()]*\))*)\)/g;
// Visible attributes with a literal value.
const SHOWN_ATTRIBUTE = /\b(title|placeholder|aria-label|alt)="([^"$]*)"/g;

// Two letters make a text worth translating ("e.g." does; "0.00s" and "-1s" do not).
const hasWord = (text) => (text.match(/\p{L}/gu) || []).length >= 2;
const withoutValues = (text) => text.replace(/\$\{[^}]*\}/g, '');

// The source without its comments (line count kept, so reported lines stay true).
function withoutComments(source) {
  return source
    .replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, ' '))
    .replace(/(^|[^:'"`\\])\/\/[^\n]*/g, '$1');
}

// Every bypass in one module's source, as "line: reason".
export function bypasses(source, keys) {
  const found = [];
  withoutComments(source).split('\n').forEach((line, index) => {
    const at = `${index + 1}`;
    const call = SHOWN_CALL.exec(line);
    if (call) found.push(`${at}: literal passed to ${call[1]}`);
    for (const [, name, args] of line.matchAll(KEYED_CALL)) {
      for (const [, literal] of args.matchAll(/'([^']*)'/g)) {
        if (KEY_LIKE.test(literal) && !keys.has(literal)) found.push(`${at}: ${name} of '${literal}', not a catalogue key`);
      }
    }
    const field = SHOWN_FIELD.exec(line);
    if (field && hasWord(withoutValues(field[3]))) found.push(`${at}: literal text assigned to ${field[1]}`);
    for (const [, text] of line.matchAll(TAG_TEXT)) {
      const plain = withoutValues(text).trim();
      if (hasWord(plain) && !plain.includes('`') && !ALLOWED.has(plain)) found.push(`${at}: literal text "${plain}" between tags`);
    }
    for (const [, args] of line.matchAll(ESCAPED_LITERAL)) {
      for (const [, literal] of args.matchAll(/'([^']*)'/g)) {
        if (hasWord(literal) && !KEY_LIKE.test(literal)) found.push(`${at}: literal "${literal}" made into markup`);
      }
    }
    for (const [, attribute, value] of line.matchAll(SHOWN_ATTRIBUTE)) {
      if (hasWord(value) && !ALLOWED.has(value)) found.push(`${at}: literal ${attribute} "${value}"`);
    }
    if (/\bstate\.language\s*[!=]==\s*['"`]/.test(line)) found.push(`${at}: a text chosen by language outside the catalogue`);
  });
  return found;
}

function pageModules(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'i18n' ? [] : pageModules(full);
    return entry.name.endsWith('.js') ? [full] : [];
  });
}

const KEYS = new Set(Object.keys(CATALOGUE.en));

test('the scanner finds each kind of bypass and lets catalogue texts through', () => {
  const cases = [
    ["alert('Saved!');", 1],
    ['showToast(`Sliced ${name}`);', 1],
    ["await confirmDialog('File Already Exists', text);", 1],
    ["env.showLoader('Downloading Update...');", 1],
    ["button.textContent = 'Slicing & Copying...';", 1],
    ["state.loaderText = 'Checking Status';", 1],
    ['return `<span>Full export</span>`;', 1],
    ['<button title="Close">✕</button>', 1],
    ['<input placeholder="e.g. 01:20:00">', 1],
    ['<div class="readout"><span class="readout-label">Duration</span>', 1],
    ["${escapeHtml(cutting ? 'Cutting...' : t('cutterDirectCutBtn'))}</button>", 1],
    ["const prefix = state.language === 'ua' ? 'Помилка: ' : 'Error: ';", 1],
    ["showToast(t('toastAddd'));", 1],
    ["showResult('resultDownloadTitle', 'noSuchMessage', [], path);", 1],
    ["showToast(t('toastAdded'));", 0],
    ["alertBox(t('alertSliceFailed', errorMessage(error)));", 0],
    ['<button title="${escapeHtml(t(\'windowClose\'))}">✕</button>', 0],
    ["button.textContent = state.playing ? '⏸' : '▶';", 0],
    ["readout.textContent = `${percent}%`;", 0],
    ['<span class="title-name">Plenatrix</span>', 0],
    ["// alert('only a comment');", 0],
    ['<b>${escapeHtml(t(label))}</b> ${escapeHtml(t(key))}</div>', 0],
  ];
  for (const [source, count] of cases) assert.equal(bypasses(source, KEYS).length, count, source);
});

test('no page module shows a text that bypasses the catalogue', () => {
  const modules = pageModules(PAGE_DIR);
  assert.ok(modules.some((file) => file.endsWith(path.join('cutter', 'editor.js'))), 'the cutter editor is scanned');
  const found = modules.flatMap((file) =>
    bypasses(fs.readFileSync(file, 'utf8'), KEYS).map((entry) => `${path.relative(PAGE_DIR, file)}:${entry}`));
  assert.deepEqual(found, []);
});
