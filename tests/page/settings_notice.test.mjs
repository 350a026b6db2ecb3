// A damaged settings file against the real headless host: the page says under the tabs, in the user's
// language, where the file was set aside, and the host's defaults are in use; a sound file gives no notice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, startReleaseServer, startHost, launchBrowser, newPage, openPanel } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('a damaged settings file is set aside and the notice under the tabs says where', async () => {
  const home = makeHome();
  const releases = await startReleaseServer();
  const folder = path.join(home.data, 'Brindlewick', 'Vantorix');
  const damaged = '{"custom_download_dir": "/home/me/Mus';
  fs.writeFileSync(path.join(folder, 'config.json'), damaged);
  const env = { PLENATRIX_API_HOST: releases.origin, PLENATRIX_DOWNLOAD_HOST: releases.origin };
  let host = await startHost(home, env);
  let page = await newPage(browser);
  try {
    await openPanel(page, host);
    const kept = path.join(folder, 'config.json.bad');
    const notice = page.locator('#settingsNotice');
    await notice.waitFor();
    assert.equal((await notice.locator('.engine-notice-text').innerText()).trim(),
      `Your settings file was damaged and has been set aside as ${kept}; defaults are in use.`);
    assert.equal(fs.readFileSync(kept, 'utf8'), damaged);
    assert.equal(fs.existsSync(path.join(folder, 'config.json')), false);

    await page.locator('#languageSelect').selectOption('de');
    assert.match(await notice.innerText(), /Die Einstellungsdatei war beschädigt und wurde als .*config\.json\.bad/);
    await page.locator('#languageSelect').selectOption('en');

    // The next start reads a sound file: no notice.
    await page.close();
    await host.stop();
    fs.writeFileSync(path.join(folder, 'config.json'), '{"custom_download_dir":null}');
    host = await startHost(home, env);
    page = await newPage(browser);
    await openPanel(page, host);
    assert.ok(page.invoked.some((call) => call.name === 'get_settings_notices'));
    assert.equal(await page.locator('#settingsNotice').count(), 0);
  } finally {
    await page.close();
    await host.stop();
    await releases.close();
    home.remove();
  }
});
