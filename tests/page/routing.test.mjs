// Routing of dropped files by tab, the paths a page drop carries, and the page-wide key and link guards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './media_table.mjs';
import { state } from '../../page/state.js';
import { routeDroppedPaths, pathsOfDataTransfer } from '../../page/shell/drop.js';
import { isSuppressedKey, opensExternally } from '../../page/shell/guards.js';

function dropOn(tab, paths, viaShell = true, before = {}) {
  Object.assign(state, { activeTab: tab, inputText: 'before', cutterLocalPath: '', cutterSource: 'link', ...before });
  const log = console.log;
  const warn = console.warn;
  console.log = () => {};
  console.warn = () => {};
  try {
    routeDroppedPaths(paths, viaShell);
  } finally {
    console.log = log;
    console.warn = warn;
  }
  return { inputText: state.inputText, cutterLocalPath: state.cutterLocalPath, cutterSource: state.cutterSource };
}

test('drops are routed by the active tab', () => {
  const a = '/home/u/a.mp3';
  const b = '/home/u/B.MP4';
  const txt = '/home/u/notes.txt';
  const cases = [
    ['single', [a, b], 'inputText', a],
    ['single', [txt, a], 'inputText', 'before'],
    ['batch', [a, txt, b], 'inputText', `${a}\n${b}`],
    ['batch', [txt], 'inputText', 'before'],
    ['batch', [], 'inputText', 'before'],
    ['extension', [a], 'inputText', 'before'],
    ['cutter', [b, a], 'cutterLocalPath', b],
    ['cutter', [txt], 'cutterLocalPath', ''],
  ];
  for (const [tab, paths, field, expected] of cases) {
    assert.equal(dropOn(tab, paths)[field], expected, `${tab} ${paths.join(',')}`);
  }
});

// Every common input ffmpeg reads is taken by each tab; other files are refused.
test('dropped files of every local input format are routed; others are refused', () => {
  const taken = ['flac', 'FLAC', 'ogg', 'opus', 'aac', 'wma', 'aiff', 'mkv', 'MOV', 'avi', 'm4v', 'ts', '3gp', 'wmv',
    'flv', 'mpg', 'hevc', 'mp3', 'wav', 'm4a', 'mp4', 'webm', 'png', 'jpg'];
  const refused = ['txt', 'bmp', 'svg', 'part', 'flac.part', 'exe'];
  for (const [ext, accepted] of [...taken.map((e) => [e, true]), ...refused.map((e) => [e, false])]) {
    const file = `/home/u/track.${ext}`;
    assert.equal(dropOn('single', [file]).inputText, accepted ? file : 'before', `single ${ext}`);
    assert.equal(dropOn('batch', [file, '/home/u/b.mp3']).inputText,
      accepted ? `${file}\n/home/u/b.mp3` : '/home/u/b.mp3', `batch ${ext}`);
    assert.equal(dropOn('cutter', [file]).cutterLocalPath, accepted ? file : '', `cutter ${ext}`);
  }
});

test('only the native drop marks the cutter source as a file', () => {
  assert.equal(dropOn('cutter', ['/x/clip.wav'], true).cutterSource, 'file');
  assert.equal(dropOn('cutter', ['/x/clip.wav'], false).cutterSource, 'link');
  assert.equal(dropOn('cutter', ['/x/clip.wav'], false, { cutterSource: 'file' }).cutterSource, 'file');
});

test('a page drop yields the file paths of the file objects, else of the file: URI list', () => {
  const transfer = (files, uriList) => ({ files, getData: (type) => (type === 'text/uri-list' ? uriList : '') });
  assert.deepEqual(pathsOfDataTransfer(transfer([{ path: '/a/b.mp3' }, { name: 'nopath.mp3' }], '')), ['/a/b.mp3']);
  assert.deepEqual(pathsOfDataTransfer(transfer([{ name: 'x' }],
    '# comment\r\nfile:///home/u/My%20Song.mp3\r\nhttps://example.com/x\r\nfile:///home/u/%3Cb%3E.wav')),
  ['/home/u/My Song.mp3', '/home/u/<b>.wav']);
  assert.deepEqual(pathsOfDataTransfer(transfer([], '')), []);
  assert.deepEqual(pathsOfDataTransfer(null), []);
});

test('developer shortcuts are suppressed, ordinary keys are not', () => {
  const key = (k, mods = {}) => ({ key: k, ctrlKey: false, shiftKey: false, ...mods });
  const cases = [
    [key('F12'), true],
    [key('I', { ctrlKey: true, shiftKey: true }), true], [key('i', { ctrlKey: true, shiftKey: true }), true],
    [key('C', { ctrlKey: true, shiftKey: true }), true], [key('J', { ctrlKey: true, shiftKey: true }), true],
    [key('u', { ctrlKey: true }), true], [key('U', { ctrlKey: true }), true],
    [key('c', { ctrlKey: true }), false], [key('v', { ctrlKey: true }), false], [key('I', { shiftKey: true }), false],
    [key('a'), false], [key('Enter'), false], [key('F5'), false],
  ];
  for (const [event, expected] of cases) assert.equal(isSuppressedKey(event), expected, JSON.stringify(event));
});

test('links leave the page only as a new-window click or with Ctrl/Shift, for the four protocols', () => {
  const click = (mods = {}) => ({ button: 0, ctrlKey: false, shiftKey: false, metaKey: false, altKey: false, ...mods });
  const link = (href, target = '') => ({ href, target });
  const cases = [
    [click(), link('https://example.com', '_blank'), true],
    [click(), link('mailto:a@b.example', '_blank'), true],
    [click(), link('tel:+123', '_blank'), true],
    [click(), link('https://example.com'), false],
    [click({ ctrlKey: true }), link('https://example.com'), true],
    [click({ shiftKey: true }), link('http://example.com'), true],
    [click({ metaKey: true }), link('https://example.com', '_blank'), false],
    [click({ altKey: true }), link('https://example.com', '_blank'), false],
    [click({ button: 1 }), link('https://example.com', '_blank'), false],
    [click(), link('javascript:alert(1)', '_blank'), false],
    [click({ ctrlKey: true }), link('file:///etc/passwd'), false],
  ];
  for (const [event, anchor, expected] of cases) {
    assert.equal(opensExternally(event, anchor), expected, `${JSON.stringify(event)} ${anchor.href}`);
  }
});
