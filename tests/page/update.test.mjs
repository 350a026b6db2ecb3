// Version comparison and the update check's decisions, with the outside world replaced by records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './texts_file.mjs';
import { isNewerVersion } from '../../page/version.js';
import { checkForUpdate, releaseMetadataUrl, updateQuestion } from '../../page/update.js';
import { state } from '../../page/core.js';

const NO_PACKAGE_ALERT =
  'Could not find Linux package (.tar.gz) in the latest release assets. Opening website instead.';

test('isNewerVersion compares numeric parts, missing and non-numeric parts count 0', () => {
  const cases = [
    ['0.0.10', '0.0.4', true], ['0.0.4', '0.0.4', false], ['0.0.3', '0.0.4', false],
    ['0.1', '0.0.4', true], ['1', '0.9.9', true], ['0.0.4.1', '0.0.4', true], ['0.0.4.0', '0.0.4', false],
    ['V1.0.0', '0.0.4', false], ['x.y.z', '0.0.0', false], ['1.0.0', '1.0.0-beta', false],
    ['2.0', '10.0', false], ['', '0', false],
  ];
  for (const [a, b, expected] of cases) assert.equal(isNewerVersion(a, b), expected, `${a} vs ${b}`);
});

function harness(release, { status = 200, answer = true, updateFails = null, body = null } = {}) {
  const seen = { fetched: [], asked: [], alerts: [], opened: [], invoked: [], loader: [] };
  const env = {
    settings: { apiHost: 'http://127.0.0.1:9/', releaseOwner: 'owner', website: 'https://site.example/', version: '0.0.4' },
    fetch: async (url) => {
      seen.fetched.push(url);
      return { status, json: async () => (body !== null ? JSON.parse(body) : release) };
    },
    confirm: async (title, text) => { seen.asked.push([title, text]); return answer; },
    alert: (text) => seen.alerts.push(text),
    openUrl: async (url) => seen.opened.push(url),
    invoke: async (cmd, args) => {
      seen.invoked.push([cmd, args]);
      if (updateFails) throw updateFails;
      return null;
    },
    showLoader: (text) => seen.loader.push(`show ${text}`),
    hideLoader: () => seen.loader.push('hide'),
  };
  return { env, seen };
}

const linux = (tag, extra = []) => ({
  tag_name: tag,
  assets: [...extra, { name: `plenatrix-${tag}-linux-x86_64.tar.gz`, browser_download_url: 'https://dl.example/p.tar.gz' }],
});

test('the check reads the latest release of Vantorix-Releases from the configured host', async () => {
  assert.equal(releaseMetadataUrl('https://api.github.com', 'brindlewick'),
    'https://api.github.com/repos/brindlewick/Vantorix-Releases/releases/latest');
  const { env, seen } = harness(linux('v0.0.4'));
  assert.equal(await checkForUpdate(env), 'current');
  assert.deepEqual(seen.fetched, ['http://127.0.0.1:9/repos/owner/Vantorix-Releases/releases/latest']);
});

test('the running version is the one the host reports; without one the check stops before fetching', async () => {
  const older = harness(linux('v0.0.4'));
  older.env.settings.version = '0.0.3';
  assert.equal(await checkForUpdate(older.env), 'updating');
  assert.deepEqual(older.seen.asked, [['Update Available', updateQuestion('0.0.4')]]);
  for (const version of [undefined, '', 4]) {
    const { env, seen } = harness(linux('v9.0.0'));
    env.settings.version = version;
    assert.equal(await checkForUpdate(env), 'failed', String(version));
    assert.deepEqual(seen.fetched, [], String(version));
    assert.deepEqual(seen.asked, [], String(version));
  }
});

test('only a newer tag asks, and a yes hands the Linux package to the host', async () => {
  for (const tag of ['0.0.4', 'v0.0.4', 'V1.0.0', '0.0.3']) {
    const { env, seen } = harness(linux(tag));
    await checkForUpdate(env);
    assert.deepEqual(seen.asked, [], tag);
    assert.deepEqual(seen.invoked, [], tag);
  }
  const { env, seen } = harness(linux('v0.0.10', [{ name: 'notes.zip', browser_download_url: 'https://dl.example/n.zip' }]));
  assert.equal(await checkForUpdate(env), 'updating');
  assert.deepEqual(seen.asked, [['Update Available', updateQuestion('0.0.10')]]);
  assert.match(seen.asked[0][1], /^A new version of Plenatrix \(v0\.0\.10\) is available\. /);
  assert.deepEqual(seen.invoked, [['perform_self_update', { downloadUrl: 'https://dl.example/p.tar.gz' }]]);
  assert.deepEqual(seen.loader, ['show Downloading Update...']);
});

test('declining stops; a failed download hides the loader and alerts the host text', async () => {
  const declined = harness(linux('0.1'), { answer: false });
  assert.equal(await checkForUpdate(declined.env), 'declined');
  assert.deepEqual(declined.seen.invoked, []);

  const failing = harness(linux('0.1'), { updateFails: 'Failed to download update: 404 Not Found' });
  assert.equal(await checkForUpdate(failing.env), 'update-failed');
  assert.deepEqual(failing.seen.loader, ['show Downloading Update...', 'hide']);
  assert.deepEqual(failing.seen.alerts, ['Self-update failed: Failed to download update: 404 Not Found']);
});

test('a release without the Linux package alerts and opens the web site', async () => {
  const releases = [
    { tag_name: 'v0.0.10', assets: [{ name: 'setup.exe', browser_download_url: 'https://dl.example/s.exe' }] },
    { tag_name: 'v0.0.10' },
    { tag_name: 'v0.0.10', assets: [{ name: 'plenatrix-linux-x86_64.tar.gz' }] },
  ];
  for (const release of releases) {
    const { env, seen } = harness(release);
    assert.equal(await checkForUpdate(env), 'website');
    assert.deepEqual(seen.alerts, [NO_PACKAGE_ALERT]);
    assert.deepEqual(seen.opened, ['https://site.example/']);
    assert.deepEqual(seen.invoked, []);
  }
});

test('the question, the loader and the alerts speak the page language', async () => {
  state.language = 'de';
  try {
    assert.equal(updateQuestion('0.0.10'), 'Eine neue Version von Plenatrix (v0.0.10) ist verfügbar. '
      + 'Möchten Sie sie jetzt automatisch herunterladen und installieren?');
    const failing = harness(linux('v0.0.10'), { updateFails: 'HTTP 404' });
    assert.equal(await checkForUpdate(failing.env), 'update-failed');
    assert.deepEqual(failing.seen.asked, [['Update verfügbar', updateQuestion('0.0.10')]]);
    assert.deepEqual(failing.seen.loader, ['show Update wird heruntergeladen...', 'hide']);
    assert.deepEqual(failing.seen.alerts, ['Selbstaktualisierung fehlgeschlagen: HTTP 404']);
    const bare = harness({ tag_name: 'v0.0.10', assets: [] });
    assert.equal(await checkForUpdate(bare.env), 'website');
    assert.deepEqual(bare.seen.alerts, [
      'Im neuesten Release wurde kein Linux-Paket (.tar.gz) gefunden. Stattdessen wird die Website geöffnet.']);
  } finally {
    state.language = 'en';
  }
  assert.equal(updateQuestion('0.0.10'),
    'A new version of Plenatrix (v0.0.10) is available. Would you like to automatically download and install it now?');
});

test('an error status, a body that is not JSON or a missing tag stay silent', async () => {
  const outcomes = [
    [harness(linux('9.9.9'), { status: 404 }), 'no-release'],
    [harness(linux('9.9.9'), { status: 500 }), 'no-release'],
    [harness(null, { body: '<html>' }), 'failed'],
    [harness({ assets: [] }), 'failed'],
    [harness({ tag_name: 10 }), 'failed'],
  ];
  const errors = console.error;
  console.error = () => {};
  try {
    for (const [{ env, seen }, expected] of outcomes) {
      assert.equal(await checkForUpdate(env), expected);
      assert.deepEqual([seen.asked, seen.alerts, seen.opened], [[], [], []]);
    }
  } finally {
    console.error = errors;
  }
});
