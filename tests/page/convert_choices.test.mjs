// Table tests of the Convert tab's choices for a link: which qualities a format list gives, the arguments each
// choice sends (none for the defaults), the range check, and a playlist's chosen items.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { qualityChoices, heightsOf, shownChoice, qualityArgument, pickableFormats, formatLabel, choiceLabel } from
  '../../page/convert/quality.js';
import { rangeSeconds, checkRange } from '../../page/convert/range.js';
import { convertArguments, playlistItems, playlistArguments, subtitlesArgument } from '../../page/convert/request.js';
import { normalizedInfo } from '../../page/convert/media_info.js';

const video = (id, height, extra = {}) => ({ id, ext: 'mp4', width: Math.round(height * 16 / 9), height, vcodec: 'avc1.64001f',
  acodec: 'mp4a.40.2', ...extra });
const audioOnly = (id, abr) => ({ id, ext: 'm4a', width: null, height: null, vcodec: 'none', acodec: 'mp4a.40.2', abr });
const ids = (choices) => choices.map((choice) => choice.id);

test('the heights offered are those the link has, each format counting for the lowest offered height it fits under', () => {
  const cases = [
    ['an HLS master of three renditions', [video('360', 360), video('480', 480), video('720', 720)], [720, 480, 360]],
    ['a film 800 lines high counts for 1080', [video('f', 800)], [1080]],
    ['240 and 144 lines count for 360', [video('a', 240), video('b', 144)], [360]],
    ['4320 lines is above every offered height', [video('8k', 4320), video('4k', 2160)], [2160]],
    ['audio-only formats give no height', [audioOnly('140', 128)], []],
    ['a height without a codec named still counts', [{ id: 'hls', height: 1440, vcodec: null, acodec: null }], [1440]],
    ['a vcodec of "none" is no picture, whatever its height says', [{ id: 'x', height: 720, vcodec: 'none' }], []],
    ['no format list: every offered height', [], [2160, 1440, 1080, 720, 480, 360]],
  ];
  for (const [what, formats, heights] of cases) assert.deepEqual(heightsOf({ formats }), heights, what);
  assert.deepEqual(heightsOf(null), [2160, 1440, 1080, 720, 480, 360], 'not read yet');
});

test('the quality choices of each kind and format', () => {
  const hls = { formats: [video('hls-360', 360), video('hls-480', 480), video('hls-720', 720), audioOnly('a', 129)] };
  const cases = [
    ['video', 'mp4', hls, ['best', 'h720', 'h480', 'h360', 'editor', 'more']],
    ['video', 'webm', hls, ['best', 'h720', 'h480', 'h360', 'more']],
    ['video', 'mp4', null, ['best', 'h2160', 'h1440', 'h1080', 'h720', 'h480', 'h360', 'editor']],
    ['audio', 'mp3', hls, ['best', 'a320', 'a256', 'a192', 'a128', 'more']],
    ['audio', 'm4a', null, ['best', 'a320', 'a256', 'a192', 'a128']],
    ['audio', 'wav', hls, ['best', 'more']],
    ['audio', 'webm', null, ['best']],
    ['image', 'png', hls, []],
  ];
  for (const [kind, format, info, expected] of cases) {
    assert.deepEqual(ids(qualityChoices(kind, format, info)), expected, `${kind} ${format}`);
  }
  // "More..." lists the formats with a picture for video, with sound for audio.
  assert.deepEqual(pickableFormats('video', hls).map((f) => f.id), ['hls-360', 'hls-480', 'hls-720']);
  assert.deepEqual(pickableFormats('audio', hls).map((f) => f.id), ['hls-360', 'hls-480', 'hls-720', 'a']);
});

test('the remembered choice shows while it is offered; "More..." is never taken back', () => {
  const choices = qualityChoices('video', 'mp4', { formats: [video('a', 480), video('b', 720)] });
  const cases = [['h720', 'h720'], ['h1080', 'best'], ['editor', 'editor'], ['more', 'best'], ['a192', 'best'],
    [undefined, 'best'], ['best', 'best']];
  for (const [remembered, shown] of cases) assert.equal(shownChoice(choices, remembered), shown, String(remembered));
});

test('each choice sends its quality argument; "Best" sends none', () => {
  const cases = [
    ['best', '', null], ['h480', '', { height: 480 }], ['h2160', '', { height: 2160 }], ['a192', '', { audioBitrate: 192 }],
    ['editor', '', { editor: true }], ['more', 'hls-480', { formatId: 'hls-480' }], ['more', '', null],
    ['nonsense', '', null], [undefined, '', null],
  ];
  for (const [choice, formatId, expected] of cases) assert.deepEqual(qualityArgument(choice, formatId), expected, String(choice));
});

test('the choices\' labels: catalogue texts, heights, bit rates in the language\'s unit names', () => {
  const t = (key) => `<${key}>`;
  assert.equal(choiceLabel({ id: 'best', key: 'qualityBest' }, t), '<qualityBest>');
  assert.equal(choiceLabel({ id: 'h1080', height: 1080 }, t), '1080p');
  assert.equal(choiceLabel({ id: 'a320', bitrate: 320 }, t, 'en'), '320 kb/s');
  assert.match(choiceLabel({ id: 'a320', bitrate: 320 }, t, 'ru'), /^320 кбит/);
  const label = formatLabel({ id: 'hls-480', ext: 'mp4', width: 854, height: 480, fps: 25, vcodec: 'avc1.4d401e',
    acodec: 'mp4a.40.2', filesize: 12_300_000 });
  assert.equal(label, 'hls-480 · 854×480 25fps · avc1+mp4a · 12.3 MB · mp4');
  assert.equal(formatLabel({ id: '140', abr: 129.5, vcodec: 'none', acodec: 'mp4a.40.2' }), '140 · 130 kb/s · mp4a');
});

test('a range is optional; each end is a time in the Cutter\'s notation and the end comes after the start', () => {
  const seconds = [['90', 90], ['1:30', 90], ['01:20:00', 4800], ['0:05.5', 5.5], [' 12.25 ', 12.25], ['1:75', null],
    ['1:60:00', null], ['abc', null], ['-5', null], ['1m30s', null], ['', null], ['1:2:3:4', null]];
  for (const [text, value] of seconds) assert.equal(rangeSeconds(text), value, text);
  const cases = [
    [['', ''], { ok: true, rangeStart: null, rangeEnd: null }],
    [[' 1:00 ', ''], { ok: true, rangeStart: '1:00', rangeEnd: null }],
    [['', '0:30'], { ok: true, rangeStart: null, rangeEnd: '0:30' }],
    [['10', '01:00:00'], { ok: true, rangeStart: '10', rangeEnd: '01:00:00' }],
    [['1:00', '0:30'], { ok: false, key: 'rangeEndBeforeStart', field: 'end' }],
    [['30', '0:30'], { ok: false, key: 'rangeEndBeforeStart', field: 'end' }],
    [['', '0'], { ok: false, key: 'rangeEndBeforeStart', field: 'end' }],
    [['soon', '1:00'], { ok: false, key: 'rangeBadTime', field: 'start' }],
    [['0', '1:99'], { ok: false, key: 'rangeBadTime', field: 'end' }],
  ];
  for (const [[start, end], expected] of cases) assert.deepEqual(checkRange(start, end), expected, `${start}–${end}`);
});

test('download_media_stream gets exactly today\'s arguments without choices, and each choice adds its own key', () => {
  const base = { url: 'https://a.example/v', format: 'mp4', isTemp: false, rangeStart: null, rangeEnd: null, jobId: 'j' };
  const call = (choices, extra = {}) => convertArguments({ input: 'https://a.example/v', format: 'mp4', link: true,
    jobId: 'j', choices, ...extra });
  const cases = [
    ['no choices', {}, base],
    ['best and the defaults', { quality: 'best', range: { rangeStart: null, rangeEnd: null }, subtitles: null, chapters: 'none' },
      base],
    ['a height', { quality: 'h480' }, { ...base, quality: { height: 480 } }],
    ['a picked format', { quality: 'more', formatId: '137' }, { ...base, quality: { formatId: '137' } }],
    ['a range', { range: { rangeStart: '1:00', rangeEnd: '2:00' } }, { ...base, rangeStart: '1:00', rangeEnd: '2:00' }],
    ['subtitles, no language checked', { subtitles: { languages: [], embed: true, auto: true } }, base],
    ['subtitles embedded', { subtitles: { languages: ['en', 'de', 'en'], embed: true, auto: false } },
      { ...base, subtitles: { languages: ['en', 'de'], embed: true, auto: false } }],
    ['chapters split', { chapters: 'split' }, { ...base, chapters: 'split' }],
    ['chapters embedded', { chapters: 'embed' }, { ...base, chapters: 'embed' }],
  ];
  for (const [what, choices, expected] of cases) assert.deepEqual(call(choices), expected, what);
  // Beside audio, subtitles are written as files, never embedded.
  assert.deepEqual(subtitlesArgument({ languages: ['fr'], embed: true, auto: true }, 'audio'),
    { languages: ['fr'], embed: false, auto: true });
  // A local file is converted whole: no choice reaches its call.
  assert.deepEqual(convertArguments({ input: '/m/a.wav', format: 'mp3', link: false, jobId: 'j',
    choices: { quality: 'a192', range: { rangeStart: '1', rangeEnd: '2' }, chapters: 'split' } }),
  { url: '/m/a.wav', format: 'mp3', isTemp: false, rangeStart: null, rangeEnd: null, jobId: 'j' });
});

test('a playlist sends its checked entries in order, or null when every entry is checked', () => {
  const entries = [1, 2, 3, 4].map((index) => ({ index }));
  const cases = [[[1, 2, 3, 4], null], [[3, 1], [1, 3]], [[2], [2]], [[], []]];
  for (const [checked, items] of cases) assert.deepEqual(playlistItems(entries, new Set(checked)), items, String(checked));
  assert.deepEqual(playlistArguments({ url: 'https://a.example/feed', entries, checked: new Set([1, 3]), format: 'mp3',
    quality: 'a128', jobId: 'j' }), { url: 'https://a.example/feed', items: [1, 3], format: 'mp3', quality: { audioBitrate: 128 }, jobId: 'j' });
  assert.deepEqual(playlistArguments({ url: 'u', entries, checked: new Set([1, 2, 3, 4]), format: 'mp4', quality: 'best',
    jobId: 'j' }), { url: 'u', items: null, format: 'mp4', jobId: 'j' });
});

test('the host\'s answer is read with every list present and the entries numbered', () => {
  const info = normalizedInfo({ title: 'T', isPlaylist: true, entries: [{ url: 'a' }, { index: 7, url: 'b' }, null],
    subtitles: [{ lang: 'en', auto: false }, { lang: '' }], formats: null });
  assert.deepEqual(info.entries.map((entry) => entry.index), [1, 7]);
  assert.deepEqual(info.formats, []);
  assert.deepEqual(info.chapters, []);
  assert.deepEqual(info.subtitles, [{ lang: 'en', auto: false }]);
  assert.equal(normalizedInfo(null).isPlaylist, false);
});
