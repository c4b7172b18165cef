import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { NATIVE, NOW, openApp, snap, startSuite } from './support.mjs';

const connected = { state: 'connected', detail: { since: NOW, server: 'Frankfurt, DE', address: '203.0.113.5' } };
const PREFS = { language: 'en', debug: false, routeVia: 'auto', autostart: false, connectOnStart: true, closeToTray: true };
const SETTERS = {
  set_autostart: { value: true },
  set_connect_on_start: { value: null },
  set_close_to_tray: { value: null },
  set_debug: { value: null },
  sign_out: { value: null },
  install_update: { value: null },
};

async function openSettings(suite, replies = {}, options = {}) {
  const app = await openApp(suite, { replies: { get_prefs: { value: PREFS }, ...SETTERS, ...replies }, ...options });
  await app.page.waitForSelector('.nav');
  await app.page.click('.nav-tab >> nth=2');
  await app.page.waitForSelector('.settings');
  return app;
}

const switches = (page) =>
  page.locator('.settings .switch').evaluateAll((all) => all.map((el) => [el.getAttribute('aria-label'), el.getAttribute('aria-checked')]));

describe('settings screen', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('saves each start-up switch and keeps what the system reports', async () => {
    const app = await openSettings(suite, { set_autostart: { value: false } });
    const { page } = app;
    await page.waitForSelector('.switch');
    assert.deepEqual(await page.locator('.section-title').allInnerTexts(), ['Appearance', 'Start-up', 'Updates', 'Help']);
    assert.deepEqual(await switches(page), [
      ['Start velmora when you log in', 'false'],
      ['Connect when velmora starts', 'true'],
      ['Keep running in the tray when closed', 'true'],
      ['Troubleshooting mode', 'false'],
    ]);
    await snap(app, 'settings');

    // The system refused autostart: the switch stays off.
    await page.click('.switch >> nth=0');
    await page.waitForFunction(() => !document.querySelector('.switch').disabled);
    assert.deepEqual(await app.calls('set_autostart'), [{ on: true }]);
    assert.equal(await page.getAttribute('.switch >> nth=0', 'aria-checked'), 'false');

    await app.hold('set_connect_on_start');
    await page.click('.switch >> nth=1');
    assert.deepEqual(await page.locator('.switch').evaluateAll((all) => all.map((el) => el.disabled)), [true, true, true, true]);
    await app.release('set_connect_on_start', { value: null });
    await page.waitForFunction(() => document.querySelectorAll('.switch')[1].getAttribute('aria-checked') === 'false');
    assert.deepEqual(await app.calls('set_connect_on_start'), [{ on: false }]);

    await app.set('set_close_to_tray', { error: 'settings: disk full' });
    await page.click('.switch >> nth=2');
    await page.waitForFunction(() => !document.querySelectorAll('.switch')[2].disabled);
    assert.equal(await page.getAttribute('.switch >> nth=2', 'aria-checked'), 'true');
    await app.close();
  });

  it('opens the terminal with troubleshooting mode and closes it when the mode goes off', async () => {
    const app = await openSettings(suite, { set_debug: { error: 'settings: disk full' } });
    const { page } = app;
    await page.waitForSelector('.switch');
    await page.click('.switch >> nth=3');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'show_terminal'));
    // The terminal opens even when the mode could not be saved; the switch stays off.
    assert.deepEqual(await app.calls('show_terminal'), [{ on: true }]);
    assert.equal(await page.getAttribute('.switch >> nth=3', 'aria-checked'), 'false');

    await app.set('set_debug', { value: null });
    await page.click('.switch >> nth=3');
    await page.waitForSelector('.row.link >> text=Open the log');
    await page.click('.row.link >> text=Open the log');
    assert.deepEqual(await app.calls('show_terminal'), [{ on: true }, { on: true }, { on: true }]);
    await page.click('.switch >> nth=3');
    await page.waitForFunction(() => !document.body.innerText.includes('Open the log'));
    assert.deepEqual((await app.calls('show_terminal')).at(-1), { on: false });
    await app.close();
  });

  it('offers the network test only while not connected or connecting', async () => {
    const app = await openSettings(suite);
    const { page } = app;
    await page.waitForSelector('.switch');
    assert.equal(await page.locator('.row.link >> text=Test this network').count(), 1);
    await app.emit('velmora:status', { state: 'connecting' });
    await page.waitForFunction(() => !document.body.innerText.includes('Test this network'));
    await app.emit('velmora:status', { state: 'error', detail: 'core failed to start: gone' });
    await page.click('.row.link >> text=Test this network');
    await page.waitForSelector('.screen-head .back');
    assert.equal(await app.text('.back'), 'Settings');
    await app.close();
  });

  it('checks for updates only while connected and drops a late answer after the connection goes', async () => {
    const app = await openSettings(suite);
    const { page } = app;
    await page.waitForSelector('.check-line');
    assert.equal(await app.text('.check-status'), 'Updates are checked through the VPN, so connect first.');
    assert.ok(await page.locator('.check-line .btn').isDisabled());

    await app.emit('velmora:status', connected);
    await page.waitForFunction(() => !document.querySelector('.check-line .btn').disabled);
    assert.equal(await page.locator('.check-status').count(), 0);
    await page.click('.check-line .btn');
    await page.waitForFunction(() => document.querySelector('.check-status')?.textContent === "You're up to date (0.2.8)");
    assert.deepEqual((await app.calls('check_update')).at(-1), { strict: true });

    await app.set('check_update', { error: 'internal: update: manifest unreachable' });
    await page.click('.check-line .btn');
    await page.waitForSelector('.check-status.bad');
    assert.equal(await app.text('.check-status'), "Couldn't check for updates. Try again later.");

    await app.hold('check_update');
    await page.click('.check-line .btn');
    assert.equal(await app.text('.check-line .btn'), 'Checking…');
    await app.emit('velmora:status', { state: 'disconnected' });
    await page.waitForFunction(() => document.querySelector('.check-status')?.textContent.startsWith('Updates are checked'));
    await app.release('check_update', { value: { version: '0.3.0', notes: '' } });
    await app.settle();
    assert.equal(await app.text('.check-status'), 'Updates are checked through the VPN, so connect first.');
    await app.close();
  });

  it('installs a pending update and shows its notes as text', async () => {
    const notes = '<b>Faster</b> routes\n<img src=x onerror="window.__pwned=1">';
    const app = await openSettings(suite, {
      status: { value: connected },
      check_update: { value: { version: '0.3.0', notes } },
      install_update: { error: 'internal: update: signature mismatch' },
    });
    const { page } = app;
    await page.waitForSelector('.update-row');
    assert.equal(await app.text('.update-row .row-l'), 'Version 0.3.0 is available');
    assert.equal(await page.locator('.update-notes').evaluate((el) => el.textContent), notes);
    assert.equal(await page.locator('.update-notes b, .update-notes img').count(), 0);
    assert.equal(await page.locator('.nav .badge-dot').count(), 1);
    await snap(app, 'settings-update');
    await page.click('.update-row .btn');
    await page.waitForSelector('.update-row .field-error');
    assert.equal(await app.text('.update-row .field-error'), 'internal: update: signature mismatch');
    assert.equal(await app.text('.update-row .btn'), 'Update and restart');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // A strict check that finds nothing removes the pending update and the badge.
    await app.set('check_update', { value: null });
    await page.click('.check-line .btn');
    await page.waitForFunction(() => document.querySelector('.check-status')?.textContent === "You're up to date (0.2.8)");
    assert.equal(await page.locator('.update-row, .nav .badge-dot').count(), 0);
    await app.close();
  });

  it('shows why the last install failed until another begins', async () => {
    const reason = "internal: update: the new version was not installed: /opt/velmora cannot be written: Permission denied";
    const app = await openSettings(suite, {
      status: { value: connected },
      check_update: { value: { version: '0.3.0', notes: null } },
      update_failure: { value: reason },
    });
    const { page } = app;
    await page.waitForSelector('.update-failure');
    assert.equal(await app.text('.update-failure'), reason);
    await page.click('.update-row .btn');
    await page.waitForFunction(() => !document.querySelector('.update-failure'));
    await app.close();
  });

  it('signs out, staying signed in when that fails', async () => {
    const app = await openSettings(suite, { sign_out: { error: 'credentials: locked' } });
    const { page } = app;
    await page.waitForSelector('.sign-out');
    await app.hold('sign_out');
    await page.click('.sign-out');
    assert.equal(await app.text('.sign-out'), 'Signing out…');
    assert.ok(await page.locator('.sign-out').isDisabled());
    await app.release('sign_out', { error: 'credentials: locked' });
    await page.waitForFunction(() => document.querySelector('.sign-out')?.textContent === 'Sign out');
    assert.equal(await page.locator('.settings').count(), 1);

    await app.set('sign_out', { value: null });
    await page.click('.sign-out');
    await page.waitForSelector('.signin');
    await app.set('signed_in', { value: true });
    await page.fill('#access-key', 'abc123');
    await page.click('.signin-submit');
    await page.waitForSelector('.home');
    await app.close();
  });

  it('follows the stored key when a sign-out fails: signed out with a notice of why when the key is gone', async () => {
    const reason = "system proxy: couldn't confirm normal networking was restored";
    const said = `Signed out, but your network settings couldn't be put back: ${reason}`;
    for (const [name, stored] of [
      ['the key is gone', { value: false }],
      ['the store cannot be read', { error: 'credential store: locked' }],
    ]) {
      const app = await openSettings(suite, { sign_out: { error: reason } });
      const { page } = app;
      await page.waitForSelector('.sign-out');
      await app.set('signed_in', stored);
      await page.click('.sign-out');
      await page.waitForSelector('.signin');
      assert.equal(await app.text('.signin-notice'), said, name);
      assert.equal(await page.getAttribute('.signin-notice', 'role'), 'alert');
      // A notice of its own: the key field is not in error.
      assert.equal(await page.locator('.field-error').count(), 0, name);
      assert.equal(await page.getAttribute('#access-key', 'aria-invalid'), null, name);
      assert.equal(await page.locator('.wordmark').count(), 0);
      if (name === 'the key is gone') await snap(app, 'signin-after-failed-sign-out');

      // The next attempt clears it, and the home screen follows a sign-in.
      await app.set('signed_in', { value: true });
      await app.hold('sign_in');
      await page.fill('#access-key', 'abc123');
      await page.click('.signin-submit');
      assert.equal(await page.locator('.signin-notice').count(), 0, name);
      await app.release('sign_in', { value: null });
      await page.waitForSelector('.home');
      assert.equal(await page.locator('.home .note.bad').count(), 0, name);
      await app.close();
    }
  });

  it('says the sign-out failure in the window\'s language, the mapped error after it', async () => {
    const app = await openSettings(suite, {
      sign_out: { error: `Error: ${NATIVE.PanelUnreachable}` },
      get_prefs: { value: { ...PREFS, language: 'ru' } },
    });
    const { page } = app;
    await page.waitForSelector('.sign-out');
    await app.set('signed_in', { value: false });
    await page.click('.sign-out');
    await page.waitForSelector('.signin-notice');
    const mapped = await page.evaluate(() => document.querySelector('.signin-notice').textContent);
    assert.match(mapped, /^Вы вышли, но сетевые настройки вернуть не удалось: /);
    assert.ok(!mapped.includes(NATIVE.PanelUnreachable), mapped);
    await snap(app, 'signin-after-failed-sign-out-ru');
    await app.close();
  });

  it('keeps the reason of the failed sign-out over a trip to the network test, until the next attempt', async () => {
    const reason = 'io: Too many levels of symbolic links (os error 40)';
    const said = `Signed out, but your network settings couldn't be put back: ${reason}`;
    const app = await openSettings(suite, { sign_out: { error: reason } });
    const { page } = app;
    await page.waitForSelector('.sign-out');
    await app.set('signed_in', { value: false });
    await page.click('.sign-out');
    await page.waitForSelector('.signin .signin-notice');
    await page.fill('#access-key', 'abc123');
    await page.click('.signin-test');
    await page.click('.screen-head .back');
    await page.waitForSelector('.signin');
    // A fresh screen, but nothing was signed in and the network is still not back.
    assert.equal(await page.inputValue('#access-key'), '');
    assert.equal(await app.text('.signin-notice'), said);

    // A failed attempt clears it too: the notice is of the sign-out, the field's error of the key.
    await app.set('sign_in', { error: NATIVE.TokenNotFound });
    await page.fill('#access-key', 'abc123');
    await page.click('.signin-submit');
    await page.waitForSelector('.field-error');
    assert.equal(await page.locator('.signin-notice').count(), 0);
    await app.close();
  });

  it('hides the start-up and help sections when the preferences cannot be read', async () => {
    const app = await openApp(suite, { replies: { get_prefs: { error: 'settings: unreadable' } } });
    const { page } = app;
    await page.waitForSelector('.nav');
    await page.click('.nav-tab >> nth=2');
    await page.waitForSelector('.settings .check-line');
    assert.deepEqual(await page.locator('.section-title').allInnerTexts(), ['Appearance', 'Updates']);
    assert.equal(await page.locator('.switch').count(), 0);
    await page.click('.route-row');
    await page.waitForSelector('.screen-head .back');
    assert.equal(await app.text('.back'), 'Settings');
    await app.close();
  });
});
