// Failures explained on the page: the shared failure texts (tests/support/failure_messages.json, also read by the
// host's test) give in the real page the rows the host gives, the texts follow the page's language, unknown
// failures keep their last meaningful line, and a table that cannot be had stops nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadFailureTable, useFailureTable, explainFailure } from '../../page/failures.js';
import { startAll, launchBrowser, newPage, openPanel, until } from './support.mjs';

const ROOT = path.resolve(import.meta.dirname, '../..');
const TABLE_FILE = path.join(ROOT, 'core/failure_explanations.json');
const TABLE = JSON.parse(fs.readFileSync(TABLE_FILE, 'utf8'));
const { cases: CASES } = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests/support/failure_messages.json'), 'utf8'));
const messageOf = (code) => CASES.find((entry) => entry.code === code).message;

// The page's own module instance (the one main.js loaded) explains a message.
function explainInPage(page, message) {
  return page.evaluate(async (text) => (await import('/failures.js')).explainFailure(text), message);
}

// Waits until the start-up load of the table has arrived: a known failure then has its code.
async function tableLoaded(page) {
  await until(async () => (await explainInPage(page, messageOf('no_space'))).code !== null,
    'the failure explanations to arrive');
}

test('each shared failure text gives in the page the row and the last line the host gives', async () => {
  const env = await startAll();
  const browser = await launchBrowser();
  const page = await newPage(browser);
  try {
    await openPanel(page, env.host);
    assert.equal(await page.evaluate(async () => (await fetch('/failure-explanations.json')).text()),
      fs.readFileSync(TABLE_FILE, 'utf8'));
    await tableLoaded(page);
    const seen = await page.evaluate(async (cases) => {
      const failures = await import('/failures.js');
      return cases.map((entry) => ({
        explained: failures.explainFailure(entry.message),
        lastLine: failures.lastMeaningfulLine(entry.message),
      }));
    }, CASES);
    CASES.forEach((entry, i) => {
      const where = `${entry.origin}: ${JSON.stringify(entry.message).slice(0, 120)}`;
      assert.equal(seen[i].explained.code, entry.code, where);
      assert.equal(seen[i].lastLine, entry.lastLine, where);
      if (entry.code === null) {
        assert.deepEqual(seen[i].explained, { code: null, text: entry.lastLine, hint: null }, where);
      } else {
        assert.equal(seen[i].explained.text, TABLE.rows.find((row) => row.code === entry.code).texts.en.text, where);
      }
    });
    assert.deepEqual(page.consoleLines.filter((line) => line.includes('failure explanations')), []);
  } finally {
    await page.context().close();
    await browser.close();
    await env.stop();
  }
});

test('the explanation and the hint follow the language chosen on the page; English stands in', async () => {
  const env = await startAll();
  const browser = await launchBrowser();
  const page = await newPage(browser);
  try {
    await openPanel(page, env.host);
    await tableLoaded(page);
    const full = messageOf('no_space');
    assert.deepEqual(await explainInPage(page, full), {
      code: 'no_space', text: 'The disk is full.',
      hint: 'Free some space or choose another download folder, then try again.',
    });
    await page.selectOption('#languageSelect', 'de');
    assert.deepEqual(await explainInPage(page, full), {
      code: 'no_space', text: 'Der Datenträger ist voll.',
      hint: 'Geben Sie Speicherplatz frei oder wählen Sie einen anderen Download-Ordner und versuchen Sie es erneut.',
    });
    assert.deepEqual(await explainInPage(page, messageOf('sign_in_required')), {
      code: 'sign_in_required', text: TABLE.rows.find((row) => row.code === 'sign_in_required').texts.de.text,
      hint: 'Wählen Sie Ihren Browser unter Optionen bei „Cookies aus dem Browser“, melden Sie sich dort bei der Seite an und versuchen Sie es erneut.',
    });
    // No advice for a removed video: the hint is null in every language.
    assert.deepEqual(await explainInPage(page, messageOf('removed_unavailable')), {
      code: 'removed_unavailable',
      text: 'Dieses Video ist nicht verfügbar: Es wurde entfernt oder liegt nicht unter dieser Adresse.', hint: null,
    });
    await page.selectOption('#languageSelect', 'zh');
    assert.equal((await explainInPage(page, full)).text, '磁盘空间已满。');
    // A language the table lacks reads English.
    await page.evaluate(async () => { (await import('/state.js')).state.language = 'xx'; });
    assert.equal((await explainInPage(page, full)).text, 'The disk is full.');
    // An unknown failure is the same in every language: its last meaningful line, no hint.
    await page.selectOption('#languageSelect', 'de');
    const unknown = '[download]  50.0% of 2.00MiB at 1.00MiB/s ETA 00:01\rERROR: [generic] None: Unable to extract title\n';
    assert.deepEqual(await explainInPage(page, unknown),
      { code: null, text: 'ERROR: [generic] None: Unable to extract title', hint: null });
  } finally {
    await page.context().close();
    await browser.close();
    await env.stop();
  }
});

test('without the table the page still starts and every failure shows its last meaningful line', async () => {
  const env = await startAll();
  const browser = await launchBrowser();
  const page = await newPage(browser);
  try {
    await page.route('**/failure-explanations.json', (route) => route.fulfill({ status: 500, body: 'no' }));
    await openPanel(page, env.host);
    assert.ok(page.consoleLines.some((line) => line.includes('Failed to load the failure explanations')),
      page.consoleLines.join('\n'));
    const bot = messageOf('sign_in_required');
    assert.deepEqual(await explainInPage(page, bot), { code: null, text: bot, hint: null });
    // The screens work: the media formats arrived and the format buttons are drawn.
    assert.ok(await page.locator('[data-format]').count() > 0);
  } finally {
    await page.context().close();
    await browser.close();
    await env.stop();
  }
});

test('loading asks for /failure-explanations.json once; a failed answer or a broken pattern keeps the table', async () => {
  const asked = [];
  const serve = (status, body) => async (url, options) => {
    asked.push([url, options.credentials]);
    return { ok: status === 200, status, json: async () => body };
  };
  const small = { rows: [{ code: 'tiny', patterns: ['disk (?:is )?full'], texts: { en: { text: 'Full.', hint: '' } } }] };
  try {
    await loadFailureTable(serve(200, small));
    assert.deepEqual(asked, [['/failure-explanations.json', 'same-origin']]);
    assert.deepEqual(explainFailure('ERROR: DISK FULL'), { code: 'tiny', text: 'Full.', hint: null });
    await assert.rejects(loadFailureTable(serve(404, null)), /failure explanations unavailable \(404\)/);
    const broken = { rows: [{ code: 'broken', patterns: ['disk (full'], texts: { en: { text: 'x', hint: '' } } }] };
    await assert.rejects(loadFailureTable(serve(200, broken)), SyntaxError);
    assert.equal(explainFailure('disk full').code, 'tiny');
  } finally {
    useFailureTable(TABLE);
  }
});
