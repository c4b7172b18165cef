import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { INFO, NOW, openApp, startSuite } from './support.mjs';

const CONNECTED = { state: 'connected', detail: { since: NOW - 60_000, server: 'Frankfurt, DE', address: '203.0.113.5' } };
// What the compositor moves without a layout or a repaint of the page.
const COMPOSITED = new Set(['transform', 'opacity']);
const MINUTE = 60_000;

// Keeps the delay of every timer of the page that has not run or been cleared yet.
const TRACK_TIMERS = () => {
  const live = new Map();
  const { setInterval, clearInterval, setTimeout, clearTimeout } = window;
  window.setInterval = (fn, ms, ...rest) => {
    const id = setInterval(fn, ms, ...rest);
    live.set(id, ms ?? 0);
    return id;
  };
  window.setTimeout = (fn, ms, ...rest) => {
    const id = setTimeout(
      (...args) => {
        live.delete(id);
        if (typeof fn === 'function') fn(...args);
      },
      ms,
      ...rest,
    );
    live.set(id, ms ?? 0);
    return id;
  };
  window.clearInterval = (id) => {
    live.delete(id);
    clearInterval(id);
  };
  window.clearTimeout = (id) => {
    live.delete(id);
    clearTimeout(id);
  };
  window.__timers = () => [...live.values()];
};

function setDocumentHidden(hidden) {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}

/** Waits for the entrance animations to end; returns the animations still running, with what they change. */
async function running(page) {
  return page.evaluate(async () => {
    const all = document.getAnimations();
    const ending = all.filter((a) => a.playState === 'running' && a.effect.getComputedTiming().iterations !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => null)));
    return document
      .getAnimations()
      .filter((a) => a.playState === 'running')
      .map((a) => ({
        name: a.animationName,
        props: [...new Set(a.effect.getKeyframes().flatMap((k) => Object.keys(k)))].filter((p) => !['offset', 'computedOffset', 'easing', 'composite'].includes(p)),
      }));
  });
}

const shortTimers = (page) => page.evaluate((minute) => window.__timers().filter((ms) => ms < minute), MINUTE);

describe('an idle window', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  async function openConnected(downBps) {
    const app = await openApp(suite, {
      replies: { status: { value: CONNECTED }, connection_info: { value: INFO }, traffic: { value: { downBps, upBps: 100 } } },
      prepare: (page) => page.addInitScript(TRACK_TIMERS),
    });
    await app.page.waitForSelector('.home-line .line.live');
    await app.page.clock.runFor(1_000);
    return app;
  }

  // Every animation that loops: the traffic dots, the capsule breathing while connecting, the trains of a running test.
  const LOOPS = [
    ['climb', () => openConnected(150_000), '.traffic span'],
    ['breathe', () => openApp(suite, { replies: { status: { value: { state: 'connecting' } } } }), '.home-line .line.laying'],
    [
      'shuttle',
      async () => {
        const app = await openApp(suite, { replies: { signed_in: { value: false } }, hold: ['network_test'] });
        await app.page.click('.signin-test');
        return app;
      },
      '.tracks.pending .train',
    ],
  ];
  for (const [loop, open, selector] of LOOPS) {
    it(`loops ${loop} only on what the compositor draws`, async () => {
      const app = await open();
      await app.page.waitForSelector(selector);
      const moving = await running(app.page);
      assert.ok(moving.some((a) => a.name === loop), loop);
      for (const { name, props } of moving) assert.ok(props.length > 0 && props.every((p) => COMPOSITED.has(p)), `${name} changes ${props}`);
      await app.close();
    });
  }

  it('wakes once a second for the clock and the traffic poll together', async () => {
    const app = await openConnected(150_000);
    await app.page.waitForSelector('.traffic span');
    assert.deepEqual(await app.page.evaluate(() => window.__timers().filter((ms) => ms === 1_000)), [1_000]);
    // WebKit draws frames continuously after an in-place edit of a text node; a text set whole costs one repaint.
    await app.page.evaluate(() => {
      window.__edits = [];
      new MutationObserver((list) => window.__edits.push(...list.map((m) => m.type))).observe(document.querySelector('.clock'), {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    const clock = await app.text('.clock');
    await app.page.clock.runFor(1_000);
    assert.notEqual(await app.text('.clock'), clock);
    assert.deepEqual([...new Set(await app.page.evaluate(() => window.__edits))], ['childList']);
    await app.close();
  });

  it('moves nothing while connected without traffic', async () => {
    const app = await openConnected(0);
    assert.deepEqual(await running(app.page), []);
    await app.close();
  });

  const HIDE = [
    ['the document turns hidden', (app) => app.page.evaluate(setDocumentHidden, true), (app) => app.page.evaluate(setDocumentHidden, false)],
    ['the window is hidden to the tray', (app) => app.emit('velmora:shown', false), (app) => app.emit('velmora:shown', true)],
  ];
  for (const [name, hide, show] of HIDE) {
    it(`stops every timer under a minute and every animation when ${name}, and starts them again when shown`, async () => {
      const app = await openConnected(150_000);
      const { page } = app;
      await page.waitForSelector('.traffic span');
      assert.ok((await shortTimers(page)).length > 0);

      await hide(app);
      await page.clock.runFor(3_000);
      assert.deepEqual(await shortTimers(page), []);
      assert.deepEqual(await running(page), []);
      const clock = await app.text('.clock');
      await page.clock.runFor(3_000);
      assert.equal(await app.text('.clock'), clock);

      await show(app);
      await page.clock.runFor(1_000);
      assert.notEqual(await app.text('.clock'), clock);
      await page.waitForSelector('.traffic span');
      assert.ok((await running(page)).length > 0);

      // A line that is being laid breathes, but not while nobody sees it.
      await app.emit('velmora:status', { state: 'connecting' });
      await page.waitForSelector('.home-line .line.laying');
      await hide(app);
      assert.deepEqual(await running(page), []);
      await show(app);
      assert.deepEqual((await running(page)).map((a) => a.name), ['breathe']);
      await app.close();
    });
  }
});
