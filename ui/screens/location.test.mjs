import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { IDLE_INFO, INFO, NOW, openApp, snap, startSuite } from './support.mjs';

async function openSheet(app) {
  await app.page.waitForSelector('.home');
  await app.page.click('.stop-action');
  await app.page.waitForSelector('.sheet');
}

describe('location sheet', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('lists the locations and saves a pick for the next connection', async () => {
    const app = await openApp(suite, {
      replies: { get_places: { value: { places: ['Frankfurt, DE', 'Helsinki, FI'], place: 'Oslo, NO' } } },
    });
    const { page } = app;
    await openSheet(app);
    assert.equal(await page.getAttribute('.stop-action', 'aria-label'), 'Change location');
    assert.equal(await app.text('.sheet-t'), 'Location');
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('sheet')), true);
    const rows = await page.locator('.choice').evaluateAll((els) =>
      els.map((el) => [el.querySelector('.choice-l').textContent, el.querySelector('.choice-d')?.textContent ?? null, el.getAttribute('aria-checked'), el.disabled]),
    );
    assert.deepEqual(rows, [
      ['Automatic', 'The fastest location from here', 'false', false],
      ['Frankfurt', 'Germany', 'false', false],
      ['Helsinki', 'Finland', 'false', false],
      ['Oslo', 'No longer offered', 'true', false],
      ['New York', 'Coming soon', 'false', true],
    ]);
    await snap(app, 'location-sheet');

    // A pick here is final, so the arrow keys only move the focus; Space picks.
    await page.focus('.choice[aria-checked="true"]');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.choice-l').textContent), 'Frankfurt');
    assert.deepEqual(await app.calls('set_place'), []);
    await app.set('set_place', { error: 'internal: disk full' });
    await page.keyboard.press('Space');
    assert.deepEqual(await app.calls('set_place'), [{ place: 'Frankfurt, DE' }]);
    assert.equal(await page.locator('.sheet').count(), 1);

    await app.set('set_place', { value: null });
    const fetches = (await app.calls('connection_info')).length;
    await page.click('.choice >> nth=1');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.deepEqual(await app.calls('set_place'), [{ place: 'Frankfurt, DE' }, { place: 'Frankfurt, DE' }]);
    assert.ok((await app.calls('connection_info')).length > fetches);

    await page.click('.stop-action');
    await page.waitForSelector('.sheet');
    await page.click('.choice >> nth=0');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.deepEqual((await app.calls('set_place')).at(-1), { place: null });
    await app.close();
  });

  it('closes with Escape, the scrim and its close button, keeping the focus inside', async () => {
    const app = await openApp(suite);
    const { page } = app;
    await openSheet(app);
    for (let i = 0; i < 6; i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.sheet')), true);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });

    await page.click('.stop-action');
    await page.waitForSelector('.sheet');
    await page.mouse.click(190, 60);
    await page.waitForSelector('.sheet', { state: 'detached' });

    await page.click('.stop-action');
    await page.waitForSelector('.sheet');
    await page.click('.sheet-close');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.deepEqual(await app.calls('set_place'), []);
    await app.close();
  });

  it('opens nothing when the places cannot be read', async () => {
    const app = await openApp(suite, { replies: { get_places: { error: 'io: unreadable' } } });
    await app.page.waitForSelector('.home');
    await app.page.click('.stop-action');
    await app.settle();
    assert.equal(await app.page.locator('.sheet').count(), 0);
    await app.close();
  });

  it('names the fixed entry and exit of a chain route', async () => {
    const app = await openApp(suite, {
      replies: {
        status: { value: { state: 'connected', detail: { since: NOW, server: 'Riga, LV', address: '203.0.113.9' } } },
        get_prefs: { value: { debug: false, routeVia: 'chain' } },
        connection_info: { value: { ...INFO, routeKind: 'chain', server: 'Riga, LV', exit: 'Oslo, NO' } },
      },
    });
    const { page } = app;
    await page.waitForFunction(() => document.querySelectorAll('.home-line .stop').length === 5);
    await openSheet(app);
    assert.equal(
      await app.text('.sheet-body'),
      'Hybridised stealth always goes in through Riga and out through Oslo. Pick another way in to choose a location.',
    );
    assert.equal(await page.locator('.choice').count(), 0);
    await snap(app, 'location-sheet-chain');
    await app.close();
  });

  it('reads in Chinese with localised country names', async () => {
    const app = await openApp(suite, { storage: { 'velmora-lang': 'zh' }, replies: { connection_info: { value: IDLE_INFO } } });
    await openSheet(app);
    assert.deepEqual(await app.page.locator('.choice-d').allInnerTexts(), ['从这里连接最快的位置', '德国', '芬兰', '即将推出']);
    await snap(app, 'location-sheet-zh');
    await app.close();
  });
});
