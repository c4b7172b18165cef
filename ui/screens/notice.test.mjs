import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openApp, snap, startSuite } from './support.mjs';

const NOTICE = { id: 'n1', text: '<b>Maintenance</b> tonight from 02:00.\nExpect a short break.' };

describe('notice banner', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('shows the notice as plain text above other screens and dismisses it', async () => {
    const app = await openApp(suite, { replies: { get_notice: { value: NOTICE } } });
    const { page } = app;
    await page.waitForSelector('.home .attention');
    assert.equal(await page.locator('.notice').count(), 0);
    assert.equal(await app.text('.attention-t'), NOTICE.text);

    await page.click('.nav-tab >> text=Account');
    await page.waitForSelector('.notice');
    assert.equal(await page.locator('.notice b').count(), 0);
    assert.equal(await page.locator('.notice-t').textContent(), NOTICE.text);
    assert.equal(await page.getAttribute('.notice-x', 'aria-label'), 'Dismiss');
    await snap(app, 'notice-banner');

    // On the next screen the page's clock stands still, so its second read comes after the click on
    // the close button, as on a busy machine.
    await app.pause();
    await page.click('.nav-tab >> text=Settings');
    await page.clock.runFor(50);
    await page.waitForSelector('.notice');
    const reads = (await app.calls('get_notice')).length;
    await page.evaluate(() => document.querySelector('.notice-x').click());
    await page.waitForSelector('.notice', { state: 'detached' });
    assert.deepEqual(await app.calls('dismiss_notice'), [{ id: 'n1' }]);
    await page.clock.runFor(350);
    assert.equal((await app.calls('get_notice')).length, reads + 1, 'the second read came before the click');
    assert.equal(await page.locator('.notice').count(), 0, 'the dismissed notice came back');
    await page.clock.resume();
    await snap(app, 'notice-dismissed');

    // A new notice arrives while the screen is open.
    await app.set('get_notice', { value: { id: 'n2', text: 'New servers in Riga.' } });
    await app.emit('velmora:notice', null);
    await page.waitForSelector('.notice');
    assert.equal(await app.text('.notice-t'), 'New servers in Riga.');
    await app.close();
  });

  it('reads the notice again on every screen it opens', async () => {
    const app = await openApp(suite, { replies: { get_notice: { value: { id: 'n1', text: 'Hello' } } } });
    const { page } = app;
    await page.click('.nav-tab >> nth=1');
    await page.waitForSelector('.notice');
    await app.pause();
    const reads = (await app.calls('get_notice')).length;
    await app.set('get_notice', { value: { id: 'n2', text: 'New servers in Riga.' } });
    await page.click('.nav-tab >> nth=2');
    // The screen's effects start on the next frame.
    await page.clock.runFor(50);
    assert.equal(await app.text('.notice-t'), 'New servers in Riga.');
    assert.equal((await app.calls('get_notice')).length, reads + 1);
    await page.clock.runFor(350);
    assert.equal((await app.calls('get_notice')).length, reads + 2);
    await app.close();
  });

  it('reads the notice again in a newly chosen language', async () => {
    const app = await openApp(suite, { replies: { get_notice: { value: { id: 'n1', text: 'Hello' } } } });
    const { page } = app;
    await page.waitForSelector('.nav');
    await page.click('.nav-tab >> nth=2');
    await page.waitForSelector('.notice');
    await app.pause();
    await app.set('get_notice', { value: { id: 'n1', text: 'Привет' } });
    await page.click('.seg button >> text=Русский');
    await page.clock.runFor(350);
    assert.equal(await app.text('.notice-t'), 'Привет');
    await app.close();
  });

  it('stays hidden when the notice cannot be read', async () => {
    const app = await openApp(suite, { replies: { get_notice: { error: 'io: broken' } } });
    await app.page.click('.nav-tab >> text=Account');
    await app.page.waitForSelector('.account');
    await app.settle();
    assert.equal(await app.page.locator('.notice').count(), 0);
    await app.close();
  });
});
