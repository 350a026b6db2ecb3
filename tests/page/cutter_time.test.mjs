// The cutter's time texts, names and selection rules, as tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './media_table.mjs';
import {
  formatTime, parseTime, defaultCutName, baseNameOf, defaultExportFormat, editorWindowSize, exportFormats,
  mediaTypeOf, commitStart, commitEnd, nudgeStart, nudgeEnd, dragStart, dragEnd, isListedCut,
} from '../../page/cutter/time.js';

const close = (actual, expected, label) => assert.ok(Math.abs(actual - expected) < 1e-9, `${label}: ${actual} != ${expected}`);

test('formatTime writes minutes only when there are any, with the given decimals', () => {
  const cases = [
    [65.25, undefined, '1m 5.25s'], [5.25, undefined, '5.25s'], [0, undefined, '0.00s'],
    [-65.25, undefined, '-1m 5.25s'], [-0.5, undefined, '-0.50s'], [120, undefined, '2m 0.00s'],
    [0.0123, 4, '0.0123s'], [3600, 2, '60m 0.00s'], [1.2345, 3, '1.234s'],
  ];
  for (const [seconds, decimals, expected] of cases) assert.equal(formatTime(seconds, decimals), expected, `${seconds}`);
});

test('parseTime reads clock, minute-second and plain forms and falls back on garbage', () => {
  const F = 7;
  const cases = [
    ['1:2:3:4', 0], ['90', 90], ['1m30s', 90], ['1:30', 90], ['0:01:30', 90], ['1M30S', 90], ['1m 30s', 90],
    [' 1m 30.00s ', 90], ['1m 5.25s', 65.25], ['5.25s', 5.25], ['1m', 60], ['30s', 30], ['1.5m', 90],
    ['1:02:03', 3723], ['1:2.5', 62.5], ['', F], ['   ', F], ['abc', F], ['1:x', F], ['1:', F], [':30', F],
    ['a:b:c', F], ['m', F], ['-5', -5], ['+2.5', 2.5], ['.5', 0.5], ['12abc', 12], ['-1m30s', -1],
  ];
  for (const [text, expected] of cases) close(parseTime(text, F), expected, JSON.stringify(text));
});

test('a formatted time reads back as the same time', () => {
  for (const t of [0, 0.2, 5.25, 59.99, 60, 65.25, 3599.5]) close(parseTime(formatTime(t), -1), t, `${t}`);
});

test('default cut names count from the second cut on', () => {
  assert.equal(defaultCutName('clip', 1), 'clip_cut');
  assert.equal(defaultCutName('clip', 2), 'clip_cut_2');
  assert.equal(defaultCutName('clip', 3), 'clip_cut_3');
});

test('the base name drops folder and last extension; the export format follows the file where offered', () => {
  const names = [
    ['/home/u/clip.wav', 'clip'], ['C:\\Music\\song.live.mp3', 'song.live'], ['noext', 'noext'],
    ['/a.b/track', 'track'], ['/x/.hidden', ''],
  ];
  for (const [path, expected] of names) assert.equal(baseNameOf(path), expected, path);
  const formats = [
    ['/x/a.MP4', true, 'mp4'], ['/x/a.webm', true, 'webm'], ['/x/a.mkv', true, 'mp4'], ['/x/a', true, 'mp4'],
    ['/x/a.wav', false, 'wav'], ['/x/a.M4A', false, 'm4a'], ['/x/a.mp3', false, 'mp3'], ['/x/a.ogg', false, 'mp3'],
    ['/x/a.mp4', false, 'mp3'], ['/x/a.wav', true, 'mp4'],
  ];
  for (const [path, video, expected] of formats) assert.equal(defaultExportFormat(path, video), expected, `${path} ${video}`);
  assert.deepEqual(exportFormats(false).map(([, v]) => v), ['mp3', 'm4a', 'wav']);
  assert.deepEqual(exportFormats(true).map(([, v]) => v), ['mp3', 'm4a', 'wav', 'mp4', 'webm']);
  assert.deepEqual(['mp3', 'm4a', 'wav', 'mp4', 'webm'].map(mediaTypeOf), ['audio', 'audio', 'audio', 'video', 'video']);
});

test('the editor window has the size of its medium and layout', () => {
  assert.deepEqual(editorWindowSize(true, '16:9'), [1000, 940]);
  assert.deepEqual(editorWindowSize(true, '9:16'), [1160, 800]);
  assert.deepEqual(editorWindowSize(false, '16:9'), [950, 600]);
  assert.deepEqual(editorWindowSize(false, '9:16'), [950, 600]);
});

test('typed, nudged and dragged boundaries keep 0.2 s apart and stay inside the medium', () => {
  const D = 10;
  close(commitStart(-3, 5), 0, 'typed start below 0');
  close(commitStart(7, 5), 4.8, 'typed start past the end');
  close(commitStart(5, 5), 4.8, 'typed start at the end');
  close(commitStart(2, 5), 2, 'typed start inside');
  close(commitEnd(12, 1, D), 10, 'typed end past the medium');
  close(commitEnd(0.5, 1, D), 1.2, 'typed end before the start');
  close(commitEnd(1, 1, D), 1.2, 'typed end at the start');
  close(commitEnd(90, 0, 120), 90, 'typed end inside');
  close(nudgeStart(0.5, -1, 5), 0, 'start -1 stops at 0');
  close(nudgeStart(4.7, 1, 5), 4.8, 'start +1 stops 0.2 before the end');
  close(nudgeStart(4.7, 0.1, 5), 4.8, 'start +0.1');
  close(nudgeStart(2, -0.1, 5), 1.9, 'start -0.1');
  close(nudgeEnd(5.5, -1, 5, D), 5.2, 'end -1 stops 0.2 after the start');
  close(nudgeEnd(9.5, 1, 5, D), 10, 'end +1 stops at the medium');
  close(nudgeEnd(8, 0.1, 5, D), 8.1, 'end +0.1');
  close(dragStart(9, 5), 4.8, 'start dragged past the end');
  close(dragStart(-1, 5), 0, 'start dragged before 0');
  close(dragEnd(1, 3, D), 3.2, 'end dragged before the start');
  close(dragEnd(11, 3, D), 10, 'end dragged past the medium');
});

test('a selection counts as listed when both ends lie within 0.05 s of a cut', () => {
  const cuts = [{ id: 1, start: 1, end: 2 }];
  assert.equal(isListedCut(cuts, 1.04, 1.96), true);
  assert.equal(isListedCut(cuts, 1.06, 2), false);
  assert.equal(isListedCut(cuts, 1, 2.06), false);
  assert.equal(isListedCut([], 1, 2), false);
});
