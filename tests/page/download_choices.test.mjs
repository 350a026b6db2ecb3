// The Options screen's Downloads box against the real headless host: the tags-and-cover-art switch (on in a
// new install, named for screen readers) and the file-name pattern (offered ones and the user's own), stored in
// config.json and shown again after a reload; a refused pattern shows on the error line and the stored one stays.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startAll, launchBrowser, newPage, openPanel, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const stored = (config) => JSON.parse(fs.readFileSync(config, 'utf8'));

async function openOptions(page, host) {
  await openPanel(page, host);
  await page.locator('#optionsTab').click();
  await page.locator('#downloadChoicesBox').waitFor();
}

test('the Downloads box stores the tags switch and the file-name pattern and shows them again', async () => {
  const env = await startAll();
  const page = await newPage(browser);
  const config = path.join(env.home.data, 'Brindlewick', 'Vantorix', 'config.json');
  try {
    await openOptions(page, env.host);
    // A new install: tags and cover art on; the switch is found by its role and name.
    const tags = page.getByRole('switch', { name: 'Embed tags and cover art' });
    await until(async () => await tags.isChecked(), 'the switch shows the stored choice');
    assert.equal(stored(config).embed_metadata, true);
    await tags.uncheck();
    await until(() => stored(config).embed_metadata === false, 'the switch stored off');

    const choice = page.getByRole('combobox', { name: 'File names' });
    assert.equal(await choice.inputValue(), '');
    assert.equal(await page.locator('#fileNamePatternCustom').isDisabled(), true);
    assert.match(await page.locator('#fileNamePatternHint').innerText(), /\{artist\}.*\{index\}/);
    await choice.selectOption({ label: 'Artist - Title' });
    await until(() => stored(config).file_name_pattern === '{artist} - {title}', 'the offered pattern stored');

    // The user's own pattern: a refused one is explained and nothing changes.
    await choice.selectOption({ label: 'Custom pattern' });
    const own = page.getByRole('textbox', { name: 'Custom file name pattern' });
    assert.equal(await own.isDisabled(), false);
    await own.fill('{playlist}/../{title}');
    await own.press('Tab');
    await page.locator('#errorLine').waitFor();
    assert.equal(await page.locator('#errorLine').textContent(),
      'Error: Invalid file name pattern: {playlist}/../{title}');
    await page.locator('#languageSelect').selectOption('de');
    assert.match(await page.locator('#errorLine').textContent(), /^Fehler: Ungültiges Dateinamenmuster: /);
    assert.equal(await page.getByRole('switch', { name: 'Tags und Cover einbetten' }).isChecked(), false);
    await page.locator('#languageSelect').selectOption('en');
    assert.equal(stored(config).file_name_pattern, '{artist} - {title}');
    assert.equal(await own.inputValue(), '{artist} - {title}');

    await own.fill('{uploader} - {title} [{id}]');
    await own.press('Tab');
    await until(() => stored(config).file_name_pattern === '{uploader} - {title} [{id}]', 'the own pattern stored');

    // After a reload the box shows what the host keeps; the other settings stayed.
    await page.reload();
    await page.locator('#optionsTab').click();
    await page.locator('#downloadChoicesBox').waitFor();
    await until(async () => await own.inputValue() === '{uploader} - {title} [{id}]', 'the own pattern shown');
    assert.equal(await choice.inputValue(), 'custom');
    assert.equal(await page.getByRole('switch', { name: 'Embed tags and cover art' }).isChecked(), false);

    // Back to the title: no pattern is stored.
    await choice.selectOption({ label: 'Title' });
    await until(() => stored(config).file_name_pattern === null, 'the pattern cleared');
    assert.equal(stored(config).embed_metadata, false);
  } finally {
    await page.close();
    await env.stop();
  }
});
