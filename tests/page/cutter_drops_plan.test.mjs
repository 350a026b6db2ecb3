// Which drop command the Drops mode's list goes to, and what it refuses, as a table; and how paths join the list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './media_table.mjs';
import { dropsPlan, withPaths } from '../../page/cutter/drops_store.js';

test('one link, several links, one file, several files: each its command; blank lines and spaces left out', () => {
  const a = 'https://media.example/watch?v=1';
  const b = 'http://127.0.0.2:8080/song.mp3';
  const cases = [
    [` ${a} \n\n`, { command: 'smart_cutter_mode_a', args: { url: a }, title: a, source: a }],
    [`${a}\r\n${b}`, { command: 'smart_cutter_mode_b', args: { urls: [a, b] }, title: 'Drops', source: null }],
    ['/m/My Song.FLAC', {
      command: 'smart_cutter_mode_a_local', args: { localPath: '/m/My Song.FLAC' }, title: 'My Song.FLAC', source: '/m/My Song.FLAC',
    }],
    ['/m/a.wav\n/m/b.mp4\n', {
      command: 'smart_cutter_mode_b_local', args: { localPaths: ['/m/a.wav', '/m/b.mp4'] }, title: 'Drops', source: null,
    }],
  ];
  for (const [text, expected] of cases) assert.deepEqual(dropsPlan(text), expected, JSON.stringify(text));
});

test('nothing, a bad link, a path that is no media file and a mix are refused by key', () => {
  const cases = [
    ['', 'errorInvalidUrl'], [' \n ', 'errorInvalidUrl'], ['http://', 'errorInvalidUrl'],
    ['https://a.example/x\nhttp://localhost/y', 'errorInvalidUrl'], ['/m/notes.txt', 'errorInvalidLocalPath'],
    ['/m/a.wav\n/m/../b.wav', 'errorInvalidLocalPath'], ['https://a.example/x\n/m/a.wav', 'errorDropsMixed'],
    ['/m/a.wav\nhttps://a.example/x', 'errorDropsMixed'],
  ];
  for (const [text, key] of cases) assert.deepEqual(dropsPlan(text), { error: key }, JSON.stringify(text));
});

test('chosen or dropped paths join the list once each, after what is there', () => {
  assert.equal(withPaths('', ['/m/a.wav']), '/m/a.wav');
  assert.equal(withPaths('/m/a.wav\n\n', ['/m/b.wav', '/m/a.wav', '', null, '/m/b.wav']), '/m/a.wav\n/m/b.wav');
});
