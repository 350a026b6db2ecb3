// Table tests of the page's text helpers: escaping, path shortening, error texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml, shortenPath, errorMessage } from '../../page/util.js';
import { CommandError } from '../../page/bridge.js';

test('escapeHtml replaces the five markup characters and nothing else', () => {
  const cases = [
    ['plain text', 'plain text'],
    ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ["Tom & Jerry's", 'Tom &amp; Jerry&#039;s'],
    ['&amp;', '&amp;amp;'],
    ['Помилка <b>', 'Помилка &lt;b&gt;'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ];
  for (const [input, expected] of cases) assert.equal(escapeHtml(input), expected, `input ${input}`);
});

test('shortenPath keeps 28 characters and cuts longer paths to 12 + "..." + 12', () => {
  const exactly28 = '/home/user/Music/a/track.mp3';
  assert.equal(exactly28.length, 28);
  const cases = [
    ['', ''],
    ['/tmp', '/tmp'],
    [exactly28, exactly28],
    ['/home/user/Music/ab/track.mp3', '/home/user/M...ab/track.mp3'],
    ['/home/user/Downloads/converted/2024/march', '/home/user/D...d/2024/march'],
    ['🎵'.repeat(29), `${'🎵'.repeat(12)}...${'🎵'.repeat(12)}`],
    // characters, not UTF-16 units: emoji and Cyrillic count once
    ['/home/юзер/Музика/🎵🎵🎵/довга-назва.mp3', '/home/юзер/М...га-назва.mp3'],
  ];
  for (const [input, expected] of cases) {
    const shortened = shortenPath(input, 28);
    assert.equal(shortened, expected, `path ${input}`);
    assert.ok(Array.from(shortened).length <= 28);
  }
});

test('errorMessage shows host texts unchanged and unwraps thrown errors', () => {
  assert.equal(errorMessage('Failed to run yt-dlp: boom'), 'Failed to run yt-dlp: boom');
  assert.equal(errorMessage(new Error('socket closed')), 'socket closed');
  assert.equal(errorMessage(new CommandError('File does not exist', 'not_found')), 'File does not exist');
  assert.equal(errorMessage(17), '17');
});
