// The nine-language catalogue: every key present where it must be, emoji kept, fallbacks in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CATALOGUE, LANGUAGES, lookupText, isLanguage } from '../../page/i18n/index.js';

const KEYS = [
  'convertTab', 'batchTab', 'optionsTab', 'cutterTab', 'inputPlaceholder', 'textareaPlaceholder',
  'optionsTitle', 'optionsQuality', 'optionsHigh', 'optionsHardware', 'optionsEnabled', 'optionsUpdate',
  'optionsActive', 'optionsEngine', 'optionsExportBtn', 'saveLocation', 'changeBtn', 'audioMode', 'videoMode',
  'imageMode', 'convertBtn', 'convertBtnBatch', 'convertBtnCutter', 'convertBtnDownloading', 'cancelBtn',
  'cutterFetchAudio', 'cutterFetchVideo', 'cutterDragDropZone', 'cutterClickToBrowse',
  'cutterUrlInputPlaceholder', 'cutterDownloadSpecificRange', 'cutterStartLabel', 'cutterEndLabel',
  'cutterFullExport', 'cutterDirectCutBtn', 'cutterManualEditorDesc', 'editorHeaderVideo', 'editorHeaderAudio',
  'editorAspectRatioLabel', 'editorBackBtn', 'editorStartTimeLabel', 'editorEndTimeLabel', 'editorCurrentLabel',
  'editorDurationLabel', 'editorFileNameLabel', 'editorFormatLabel', 'editorAddCutsListBtn', 'editorCutsTitle',
  'editorClearAllBtn', 'editorMassCutBtn', 'editorInstructionLmb', 'editorInstructionRmb',
  'editorInstructionWheel', 'editorInstructionDrag', 'toastAdded', 'toastAlreadyAdded', 'toastMassCutSuccess',
  'toastDownloadingWaveform', 'massCutVideoZip', 'massCutAudioZip', 'cutterExportVideo', 'cutterExportAudio',
  'extNoticeTitle', 'extNoticeText',
];
const NOTICE = ['extNoticeTitle', 'extNoticeText'];

// The leading emoji (pictographs with their variation selectors and joiners), or ''.
function leadingEmoji(text) {
  const match = /^(?:[\p{Extended_Pictographic}\u2B05\u2795]\uFE0F?\u200D?)+/u.exec(text);
  return match ? match[0] : '';
}

test('English and Ukrainian hold all 64 keys in catalogue order, the others all but the notice', () => {
  assert.equal(KEYS.length, 64);
  assert.deepEqual(LANGUAGES, ['en', 'ua', 'zh', 'es', 'fr', 'ru', 'pl', 'de', 'pt']);
  assert.deepEqual(Object.keys(CATALOGUE).sort(), [...LANGUAGES].sort());
  for (const code of LANGUAGES) {
    const expected = code === 'en' || code === 'ua' ? KEYS : KEYS.filter((k) => !NOTICE.includes(k));
    assert.deepEqual(Object.keys(CATALOGUE[code]), expected, code);
    for (const key of expected) {
      const text = CATALOGUE[code][key];
      assert.equal(typeof text, 'string', `${code}.${key}`);
      assert.notEqual(text.trim(), '', `${code}.${key}`);
    }
  }
});

test('translations keep the English emoji prefix and are translated where English words would show', () => {
  for (const code of LANGUAGES.filter((c) => c !== 'en')) {
    for (const key of Object.keys(CATALOGUE[code])) {
      assert.equal(leadingEmoji(CATALOGUE[code][key]), leadingEmoji(CATALOGUE.en[key]), `${code}.${key}`);
    }
    const untranslated = ['convertTab', 'convertBtn', 'cancelBtn', 'cutterManualEditorDesc']
      .filter((key) => CATALOGUE[code][key] === CATALOGUE.en[key]);
    assert.deepEqual(untranslated, [], code);
  }
  const examples = {
    ua: '📄 Конвертувати', zh: '📄 转换', es: '📄 Convertir', fr: '📄 Convertir', ru: '📄 Конвертировать',
    pl: '📄 Konwertuj', de: '📄 Konvertieren', pt: '📄 Converter',
  };
  for (const [code, text] of Object.entries(examples)) assert.equal(CATALOGUE[code].convertTab, text);
});

test('the extension notice sets its two phrases in bold and carries no other markup', () => {
  for (const code of ['en', 'ua']) {
    const text = CATALOGUE[code].extNoticeText;
    assert.equal((text.match(/<b>/g) || []).length, 2, code);
    assert.equal(text.replace(/<\/?b>/g, '').includes('<'), false, code);
  }
});

test('lookup falls back from the language to English to the key itself', () => {
  const cases = [
    ['ua', 'convertTab', '📄 Конвертувати'],
    ['de', 'extNoticeTitle', 'EXTENSION NOTICE'],
    ['zh', 'extNoticeText', CATALOGUE.en.extNoticeText],
    ['ua', 'extNoticeTitle', CATALOGUE.ua.extNoticeTitle],
    ['xx', 'batchTab', '📁 Batch'],
    ['toString', 'batchTab', '📁 Batch'],
    ['en', 'noSuchKey', 'noSuchKey'],
    ['fr', 'hasOwnProperty', 'hasOwnProperty'],
  ];
  for (const [language, key, expected] of cases) assert.equal(lookupText(language, key), expected, `${language}.${key}`);
  assert.notEqual(CATALOGUE.ua.extNoticeTitle, 'EXTENSION NOTICE');
});

test('only the nine codes count as languages', () => {
  for (const code of LANGUAGES) assert.equal(isLanguage(code), true);
  for (const code of ['EN', 'uk', '', null, undefined, 'toString']) assert.equal(isLanguage(code), false, String(code));
});
