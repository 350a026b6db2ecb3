// Files a launch asked the window to open: the tab they go to, the input they fill and the error line for
// paths with nothing there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './media_table.mjs';
import { state } from '../../page/state.js';
import { showOpenedFiles } from '../../page/shell/open_files.js';

// Under node the window operations a tab switch sends find no host; their failures are only logged.
function open(before, opened) {
  Object.assign(state, { activeTab: 'single', inputText: 'before', errorKey: '', errorText: 'earlier', ...before });
  const error = console.error;
  const log = console.log;
  console.error = () => {};
  console.log = () => {};
  try {
    showOpenedFiles(opened);
  } finally {
    console.error = error;
    console.log = log;
  }
  return { tab: state.activeTab, input: state.inputText, error: state.errorText };
}

test('one file goes to Convert, several to Batch, and missing ones are named on the error line', () => {
  const a = '/home/u/a.mp3';
  const b = '/home/u/B.MKV';
  const txt = '/home/u/notes.txt';
  const cases = [
    [{ activeTab: 'batch' }, { paths: [a], missing: [] }, { tab: 'single', input: a, error: '' }],
    [{ activeTab: 'single' }, { paths: [b], missing: [] }, { tab: 'single', input: b, error: '' }],
    [{ activeTab: 'cutter' }, { paths: [a, b], missing: [] }, { tab: 'batch', input: `${a}\n${b}`, error: '' }],
    [{ activeTab: 'single' }, { paths: [a, txt, b], missing: [] }, { tab: 'batch', input: `${a}\n${b}`, error: '' }],
    [{ activeTab: 'extension' }, { paths: [a], missing: ['/x/gone.mp3', '/x/lost.wav'] },
      { tab: 'single', input: a, error: 'File not found: /x/gone.mp3, /x/lost.wav' }],
    [{ activeTab: 'batch' }, { paths: [], missing: ['/x/gone.mp3'] },
      { tab: 'batch', input: 'before', error: 'File not found: /x/gone.mp3' }],
    [{ activeTab: 'batch' }, { paths: [], missing: [] }, { tab: 'batch', input: 'before', error: 'earlier' }],
    [{ activeTab: 'batch' }, null, { tab: 'batch', input: 'before', error: 'earlier' }],
  ];
  for (const [before, opened, expected] of cases) {
    assert.deepEqual(open(before, opened), expected, `${before.activeTab} ${JSON.stringify(opened)}`);
  }
});
