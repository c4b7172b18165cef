import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ACCOUNT, GIB, NATIVE, NOW, openApp, snap, startSuite } from './support.mjs';

const HOUR = 3_600_000;
const KEY = 'vo1.eyJrIjoiYWNjZXNzIiwibCI6WyJ2bGVzczovL2V4YW1wbGUifQ';

async function openAccount(suite, replies, options = {}) {
  const app = await openApp(suite, { replies: { access_key: { value: KEY }, ...replies }, ...options });
  await app.page.waitForSelector('.nav');
  await app.page.click('.nav-tab >> nth=1');
  return app;
}

const meter = (page, nth) =>
  page.locator('.data-line').nth(nth).evaluate((el) => ({
    high: el.classList.contains('high'),
    now: el.getAttribute('aria-valuenow'),
    text: el.getAttribute('aria-valuetext'),
    at: Number(el.style.getPropertyValue('--at')),
  }));

describe('account screen', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('shows usage, both meters, the plan and a quiet renew button', async () => {
    const expire = new Date('2025-06-09T10:00:00').getTime() / 1000;
    const app = await openAccount(suite, { account: { value: { ...ACCOUNT, expire } } });
    const { page } = app;
    await page.waitForSelector('.account');
    assert.equal(await app.text('.acct-used'), '3.0 of 50 GB');
    assert.deepEqual(await page.locator('.acct-line-h').first().locator('span').allInnerTexts(), ['Data this month', '6%']);
    assert.deepEqual(await meter(page, 0), { high: false, now: '6', text: null, at: 0.06 });
    assert.deepEqual(await meter(page, 1), { high: false, now: '30', text: '30 days left', at: 0.02 });
    assert.equal(await app.text('.acct-left'), '30 days left');
    assert.deepEqual(await page.locator('.acct-row').allInnerTexts(), ['Plan\nActive']);
    assert.equal(await app.text('.acct-foot .note'), 'Opens shop.example.test. Paste your access key there to pay for another month.');
    assert.match(await page.getAttribute('.acct-foot .btn', 'class'), /quiet/);
    await snap(app, 'account');
    await page.click('.acct-foot .btn');
    assert.deepEqual(await app.calls('open_site'), [{ page: 'buy' }]);
    await app.close();
  });

  const EDGES = [
    {
      name: 'no limit, on hold, never expires',
      account: { status: 'on_hold', used_traffic: 0, data_limit: 0, expire: 0 },
      used: '0 MB used',
      meters: 0,
      rows: ['Plan\nStarts on first connection', 'Expires\nNever'],
      primary: false,
    },
    {
      name: 'exactly 90 % used, 70 hours left',
      account: { status: 'active', used_traffic: 45 * GIB, data_limit: 50 * GIB, expire: (NOW + 70 * HOUR) / 1000 },
      used: '45 of 50 GB',
      meters: 2,
      data: { high: true, now: '90', at: 0.9 },
      expiry: { high: true, now: '3', text: '3 days left' },
      primary: true,
    },
    {
      name: '1 % used, ends later today',
      account: { status: 'active', used_traffic: 0.5 * GIB, data_limit: 50 * GIB, expire: (NOW + 5 * HOUR) / 1000 },
      used: '512 MB of 50 GB',
      meters: 2,
      data: { high: false, now: '1', at: 0.02 },
      expiry: { high: true, now: '0', text: 'Your plan ends today', at: 1 },
      primary: true,
    },
    {
      name: 'ended, a status the tables do not know',
      account: { status: 'paused_by_admin', used_traffic: GIB, data_limit: 0, expire: (NOW - 48 * HOUR) / 1000 },
      used: '1.0 GB used',
      meters: 1,
      expiry: { high: true, now: '0', text: 'Your plan ends today', at: 1 },
      rows: ['Plan\npaused_by_admin'],
      primary: true,
    },
  ];

  for (const edge of EDGES) {
    it(`meters at their edges: ${edge.name}`, async () => {
      const app = await openAccount(suite, { account: { value: { username: 'u', ...edge.account } } });
      const { page } = app;
      await page.waitForSelector('.account');
      assert.equal(await app.text('.acct-used'), edge.used);
      assert.equal(await page.locator('.data-line').count(), edge.meters);
      const all = await Promise.all([...Array(edge.meters).keys()].map((i) => meter(page, i)));
      const expiry = all.find((m) => m.text !== null);
      if (edge.data) {
        const data = all.find((m) => m.text === null);
        assert.deepEqual({ high: data.high, now: data.now, at: Number(data.at.toFixed(2)) }, edge.data);
      }
      if (edge.expiry) {
        const want = { ...edge.expiry };
        const got = { high: expiry.high, now: expiry.now, text: expiry.text };
        if (want.at !== undefined) got.at = expiry.at;
        assert.deepEqual(got, want);
      }
      if (edge.rows) assert.deepEqual(await page.locator('.acct-row').allInnerTexts(), edge.rows);
      const kind = await page.getAttribute('.acct-foot .btn', 'class');
      assert.equal(/quiet/.test(kind), !edge.primary);
      await app.close();
    });
  }

  it('shows, copies and hides the access key, and says when it cannot be read', async () => {
    const app = await openAccount(suite, { access_key: { error: 'credentials: locked' } });
    const { page } = app;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.waitForSelector('.acct-key-head .pill');
    assert.equal(await page.getAttribute('.acct-key-head .pill', 'aria-expanded'), 'false');
    await page.click('.acct-key-head .pill');
    await page.waitForSelector('.acct-key .note.bad');
    assert.equal(await app.text('.acct-key .note.bad'), "Couldn't read your access key.");

    await app.set('access_key', { value: KEY });
    await page.click('.acct-key-head .pill');
    await page.waitForSelector('.acct-key-box');
    assert.equal(await app.text('.acct-key-box'), KEY);
    assert.equal(await page.locator('.acct-key .note.bad').count(), 0);
    assert.equal(await app.text('.acct-key-head .pill'), 'Hide');
    assert.equal(await page.getAttribute('.acct-key-head .pill', 'aria-expanded'), 'true');
    assert.match(await app.text('.acct-key .note'), /paste it on shop\.example\.test to add a month/);
    await page.click('.acct-key .btn.quiet');
    await page.waitForFunction(() => document.querySelector('.acct-key .btn.quiet').textContent === 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), KEY);
    await snap(app, 'account-key-shown');

    await page.click('.acct-key-head .pill');
    assert.equal(await page.locator('.acct-key-box').count(), 0);
    await page.click('.acct-key-head .pill');
    await page.waitForSelector('.acct-key-box');
    assert.equal(await app.text('.acct-key .btn.quiet'), 'Copy key');
    assert.deepEqual((await app.calls('access_key')).length, 3);
    await app.close();
  });

  it('refreshes the account every minute while connected, the window hidden or not', async () => {
    const connected = { state: 'connected', detail: { since: NOW - 60_000, server: 'Frankfurt, DE', address: '203.0.113.5' } };
    const app = await openAccount(suite, { status: { value: connected } });
    const { page } = app;
    await page.waitForSelector('.account');
    assert.equal(await app.text('.acct-used'), '3.0 of 50 GB');

    await app.set('account', { value: { ...ACCOUNT, used_traffic: 4 * GIB } });
    await app.settle(60_000);
    await page.waitForFunction(() => document.querySelector('.acct-used')?.textContent === '4.0 of 50 GB');

    // An unchanged reply leaves the screen as it is; a changed one reaches it even while hidden.
    const asked = (await app.calls('account')).length;
    await app.settle(60_000);
    assert.equal(await app.text('.acct-used'), '4.0 of 50 GB');
    await app.emit('velmora:shown', false);
    await app.set('account', { value: { ...ACCOUNT, used_traffic: 5 * GIB, status: 'limited' } });
    await app.settle(60_000);
    assert.equal((await app.calls('account')).length, asked + 2);
    await app.emit('velmora:shown', true);
    await page.waitForFunction(() => document.querySelector('.acct-used')?.textContent === '5.0 of 50 GB');
    assert.deepEqual(await page.locator('.acct-row').allInnerTexts(), ['Plan\nData limit reached', 'Expires\nNever']);
    await app.close();
  });

  const WITHOUT = [
    ['still loading', { hold: ['account'] }, 'Loading your account…'],
    ['not connected, nothing cached', { replies: { account: { error: NATIVE.AccountUnavailable } }, lang: 'ru' }, 'Подключитесь, чтобы увидеть данные аккаунта.'],
    ['another failure', { replies: { account: { error: 'panel: HTTP 502' } } }, "Couldn't load your account. panel: HTTP 502"],
  ];
  for (const [name, { replies = {}, hold, lang = 'en' }, message] of WITHOUT) {
    it(`without an account: ${name}`, async () => {
      const app = await openAccount(suite, replies, { hold, storage: { 'velmora-lang': lang } });
      const { page } = app;
      await page.waitForSelector('.account-none');
      await page.waitForFunction((text) => document.querySelector('.account-none .p')?.textContent === text, message);
      assert.equal(await page.locator('.acct-key').count(), 1);
      assert.equal(await page.locator('.account').count(), 0);
      if (lang === 'en' && !hold) await snap(app, 'account-error');
      await app.close();
    });
  }
});
