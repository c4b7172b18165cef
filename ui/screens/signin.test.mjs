import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ACCOUNT, NATIVE, openApp, snap, startSuite } from './support.mjs';

const signedOut = { signed_in: { value: false } };

describe('sign-in screen', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('tells the two kinds of key apart and signs in with a long key as typed', async () => {
    const app = await openApp(suite, { replies: signedOut });
    const { page } = app;
    await page.waitForSelector('.signin');
    assert.equal(await page.locator('.wordmark').count(), 0);
    assert.ok(await page.locator('.signin-submit').isDisabled());
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'access-key');
    assert.equal(await app.text('#access-key-hint'), 'Paste the access key from your order page.');
    await snap(app, 'signin-empty');

    await page.fill('#access-key', '   ');
    assert.ok(await page.locator('.signin-submit').isDisabled());
    await page.press('#access-key', 'Enter');
    await page.fill('#access-key', ' vo1.eyJrIjoidCIsImwiOltdfQ');
    assert.equal(await app.text('#access-key-hint'), 'Long key: signs in without contacting the server.');
    assert.equal(await page.getAttribute('#access-key', 'type'), 'password');
    await snap(app, 'signin-long-key');

    await app.hold('sign_in');
    await page.click('.signin-submit');
    assert.equal(await app.text('.signin-submit'), 'Checking…');
    assert.ok(await page.locator('.signin-submit').isDisabled());
    await snap(app, 'signin-checking');
    await app.release('sign_in', { value: null });
    await page.waitForSelector('.home');
    assert.deepEqual(await app.calls('sign_in'), [{ token: ' vo1.eyJrIjoidCIsImwiOltdfQ' }]);
    assert.equal(await page.locator('.wordmark').count(), 1);
    await app.close();
  });

  it('checks a short key with the server and shows each refusal in words the user reads', async () => {
    const app = await openApp(suite, { replies: signedOut });
    const { page } = app;
    await page.fill('#access-key', 'abc123');
    assert.equal(
      await app.text('#access-key-hint'),
      "Short key: checked with the server. If that's blocked where you are, use the long key.",
    );
    const failures = [
      ['invalid-key', NATIVE.InvalidToken, NATIVE.InvalidToken],
      ['unknown-key', `Error: ${NATIVE.TokenNotFound}`, NATIVE.TokenNotFound],
      ['panel-unreachable', NATIVE.PanelUnreachable, NATIVE.PanelUnreachable],
      ['device-limit', NATIVE.DeviceLimit, NATIVE.DeviceLimit],
      ['subscription-expired', `${NATIVE.SubscriptionInactive}expired.`, 'Your subscription is expired.'],
      [
        'network-error',
        `${NATIVE.Network}connection reset`,
        "Couldn't get through to the server from this network. Try again in a minute. If it keeps happening, turn on troubleshooting mode in Settings and send us the report.",
      ],
      ['internal-error', 'internal: credential store refused', 'internal: credential store refused'],
    ];
    for (const [name, error, shown] of failures) {
      await app.set('sign_in', { error });
      await page.click('.signin-submit');
      await page.waitForFunction((text) => document.querySelector('.field-error')?.textContent === text, shown);
      assert.equal(await page.getAttribute('#access-key', 'aria-invalid'), 'true');
      assert.equal(await page.getAttribute('#access-key', 'aria-describedby'), 'access-key-error access-key-hint');
      assert.equal(await page.inputValue('#access-key'), 'abc123');
      assert.equal(await app.text('.signin-submit'), 'Sign in');
      await snap(app, `signin-error-${name}`);
    }
    await app.set('sign_in', { value: ACCOUNT });
    await page.click('.signin-submit');
    await page.waitForSelector('.home');
    assert.equal((await app.calls('sign_in')).length, failures.length + 1);
    await app.close();
  });

  it('shows a refusal in the chosen language', async () => {
    const app = await openApp(suite, {
      replies: { ...signedOut, sign_in: { error: `Error: ${NATIVE.TokenNotFound}` } },
      storage: { 'velmora-lang': 'zh' },
    });
    const { page } = app;
    await page.fill('#access-key', 'abc123');
    await page.press('#access-key', 'Enter');
    await page.waitForSelector('.field-error');
    assert.equal(await app.text('.field-error'), '没有与该访问密钥匹配的账户。');
    await snap(app, 'signin-error-zh');
    await app.close();
  });

  it('opens the network test and the purchase page, named by the host the native side gives', async () => {
    const app = await openApp(suite, { replies: signedOut });
    const { page } = app;
    assert.equal(await app.text('.textlink'), 'Get one at shop.example.test');
    await page.click('.textlink');
    await page.click('.signin-test');
    await page.waitForSelector('.screen-head');
    assert.equal(await app.text('.screen-head .h'), 'Network test');
    await page.click('.back');
    await page.waitForSelector('.signin');
    assert.equal(await page.inputValue('#access-key'), '');
    assert.deepEqual(await app.calls('open_site'), [{ page: 'buy' }]);
    await app.close();
  });

  it('has the key field focused in the first frame that shows the screen', async () => {
    // A mutation observer runs before the browser paints what the mutation drew: whatever it sees
    // focused is focused on the first frame, where a key typed the moment the screen shows arrives.
    const watchFocus = (page) =>
      page.addInitScript(() => {
        new MutationObserver((records, observer) => {
          if (!document.querySelector('.signin')) return;
          window.__focusedAtFirstFrame = document.activeElement?.id ?? '';
          observer.disconnect();
        }).observe(document, { childList: true, subtree: true });
      });
    const app = await openApp(suite, { replies: signedOut, prepare: watchFocus });
    await app.page.waitForSelector('.signin');
    assert.equal(await app.page.evaluate(() => window.__focusedAtFirstFrame), 'access-key');
    await app.close();
  });

  it('draws only the title bar until it knows whether a key is stored', async () => {
    const app = await openApp(suite, { hold: ['signed_in'] });
    assert.equal(await app.page.locator('.content, .nav, .wordmark').count(), 0);
    await app.release('signed_in', { value: false });
    await app.page.waitForSelector('.signin');
    await app.close();
  });
});
