// Table tests of the format argument and the checks for links, local paths and batch entries.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './media_table.mjs';
import {
  formatButtons, defaultFormat, formatArgument, isValidLink, isMediaPath, batchEntries, isValidEntry, isLocalAddress,
} from '../../page/media.js';

test('links to this computer and the local network are told apart as local addresses', () => {
  const cases = [
    ['http://localhost/video.mp4', true], ['http://127.0.0.1:8080/v', true], ['https://LOCALHOST:3000/', true],
    ['http://[::1]/a', true], ['http://0.0.0.0/', true], ['http://nas.local/a.mp3', true],
    ['http://192.168.1.5/a', true], ['http://10.0.0.2/a', true], ['http://172.16.0.1/a', true],
    ['http://172.31.255.1/a', true], ['http://dev.localhost/a', true],
    ['http://172.32.0.1/a', false], ['http://127.0.0.2:9000/page', false], ['https://www.youtube.com/watch?v=a', false],
    ['https://localhost.example.com/a', false], ['/home/u/a.mp3', false], ['ftp://localhost/a', false],
  ];
  for (const [link, local] of cases) assert.equal(isLocalAddress(link), local, link);
});

test('formatArgument names WebM audio "webm_audio" and passes every other format through', () => {
  const cases = [
    ['audio', 'webm', 'webm_audio'],
    ['video', 'webm', 'webm'],
    ['audio', 'mp3', 'mp3'], ['audio', 'm4a', 'm4a'], ['audio', 'wav', 'wav'],
    ['video', 'mp4', 'mp4'],
    ['image', 'png', 'png'], ['image', 'ico', 'ico'],
  ];
  for (const [kind, format, expected] of cases) assert.equal(formatArgument(kind, format), expected);
});

test('every media kind has its buttons in order and its default first', () => {
  assert.deepEqual(formatButtons('audio').map(([, v]) => v), ['mp3', 'm4a', 'wav', 'webm']);
  assert.deepEqual(formatButtons('video').map(([, v]) => v), ['mp4', 'webm']);
  assert.deepEqual(formatButtons('image').map(([, v]) => v), ['png', 'jpg', 'webp', 'ico']);
  assert.deepEqual(formatButtons('audio').map(([label]) => label), ['MP3', 'M4A', 'WAV', 'WEBM']);
  assert.deepEqual(formatButtons('image').map(([label]) => label), ['PNG', 'JPG', 'WEBP', 'ICO']);
  assert.deepEqual(formatButtons('text'), []);
  assert.deepEqual(['audio', 'video', 'image'].map(defaultFormat), ['mp3', 'mp4', 'png']);
});

test('isValidLink accepts absolute http(s) URLs with a host and refuses localhost outside Options', () => {
  const long = `https://example.com/watch?v=${'a'.repeat(10000)}`;
  const cases = [
    ['https://www.youtube.com/watch?v=abc', 'single', true],
    ['http://example.com', 'batch', true],
    ['HTTPS://EXAMPLE.COM/x', 'single', true],
    [long, 'single', true],
    ['http://localhost/video', 'single', false],
    ['http://localhost:8080/video', 'single', false],
    ['https://my.localhost.example/x', 'batch', false],
    ['http://localhost:8080/video', 'extension', true],
    ['http://127.0.0.1/video', 'single', true],
    ['ftp://example.com/file.mp4', 'single', false],
    ['file:///home/user/a.mp4', 'single', false],
    ['https://', 'single', false],
    ['http//example.com', 'single', false],
    ['httpfolder/clip.mp4', 'single', false],
    ['not a url', 'single', false],
    ['', 'single', false],
  ];
  for (const [text, tab, expected] of cases) {
    assert.equal(isValidLink(text, tab), expected, `${text.slice(0, 60)} on ${tab}`);
  }
});

test('isMediaPath wants a known extension in any case and no ".." anywhere', () => {
  const cases = [
    ['/home/u/a.mp4', true], ['/home/u/a.MP3', true], ['C.JPEG', true], ['x.webp', true], ['x.ico', true],
    ['/home/u/a.gif', true], ['/home/u/a.m4a', true], ['/home/u/a.wav', true], ['/home/u/a.WebM', true],
    ['/home/u/a.png', true], ['/home/u/a.jpg', true],
    ['/home/u/../a.mp4', false], ['/home/u/a..mp4', false], ['..', false],
    ['/home/u/a.txt', false], ['/home/u/a.mkv', true], ['/home/u/a.FLAC', true], ['/home/u/a.bmp', false], ['/home/u/noext', false], ['', false],
    ['/home/u.mp4/readme', false], ['/home/u/<b>clip</b>.mp3', true],
  ];
  for (const [path, expected] of cases) assert.equal(isMediaPath(path), expected, path);
});

test('batch entries are the trimmed non-blank lines, checked as links or paths', () => {
  const text = '  https://example.com/a  \n\n\t\n/home/u/b.mp3\r\n   \n/home/u/c.WAV  ';
  assert.deepEqual(batchEntries(text), ['https://example.com/a', '/home/u/b.mp3', '/home/u/c.WAV']);
  assert.deepEqual(batchEntries(' \n \n'), []);
  const checks = [
    ['https://example.com/a', true], ['/home/u/b.mp3', true],
    ['http://localhost:9/x', false], ['httpclip.mp3', false], ['/home/u/notes.txt', false],
  ];
  for (const [entry, expected] of checks) assert.equal(isValidEntry(entry, 'batch'), expected, entry);
});
