import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openApp, snap, startSuite } from './support.mjs';

const themeAttr = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

describe('theme and language', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('puts a stored dark theme in force before the first paint, under the security policy', async () => {
    // Without the main module only the inline script in the head, which runs before the body is
    // parsed and so before anything is painted, can set the theme; the policy must allow it by hash.
    const withoutModule = (page) => page.route('**/assets/*.js', (route) => route.abort());
    const app = await openApp(suite, { storage: { 'velmora-theme': 'dark' }, ready: null, prepare: withoutModule });
    const { page } = app;
    assert.equal(await page.evaluate(() => document.getElementById('root').childElementCount), 0);
    assert.equal(await themeAttr(page), 'dark');
    assert.equal(await background(page), 'rgb(29, 36, 44)');
    await app.close();
  });

  it('treats an unknown stored theme as the system one', async () => {
    const app = await openApp(suite, { storage: { 'velmora-theme': 'blue' }, colorScheme: 'dark' });
    const { page } = app;
    assert.equal(await themeAttr(page), null);
    assert.equal(await stored(page, 'velmora-theme'), 'system');
    assert.equal(await background(page), 'rgb(29, 36, 44)');
    await app.close();
  });

  it('switches theme and language from Settings and keeps both', async () => {
    const app = await openApp(suite, { colorScheme: 'dark' });
    const { page } = app;
    await page.waitForSelector('.nav');
    await page.click('.nav-tab >> text=Settings');
    await page.waitForSelector('.seg');
    assert.equal(await page.getAttribute('.seg button >> nth=0', 'aria-pressed'), 'true');
    await snap(app, 'settings-appearance');

    await page.click('.seg button >> text=Light');
    assert.equal(await themeAttr(page), 'light');
    assert.equal(await background(page), 'rgb(242, 244, 246)');
    await page.click('.seg button >> text=Русский');
    await page.waitForFunction(() => document.documentElement.lang === 'ru');
    assert.equal(await app.text('.screen-head .h'), 'Настройки');
    assert.deepEqual(await page.locator('.nav-tab').allInnerTexts(), ['Подключение', 'Аккаунт', 'Настройки']);
    assert.deepEqual((await app.calls('set_language')).map((c) => c.lang), ['ru']);
    await page.screenshot({ path: `${(await import('./support.mjs')).SHOTS}settings-ru-forced-light.png` });

    await page.reload();
    await page.waitForSelector('.nav');
    assert.equal(await themeAttr(page), 'light');
    assert.equal(await background(page), 'rgb(242, 244, 246)');
    assert.equal(await stored(page, 'velmora-lang'), 'ru');
    assert.equal(await app.text('.nav-tab.current'), 'Подключение');
    assert.equal(await app.text('.state-text'), 'Без защиты');
    // The scripted native side answers English again after the reload, as if its setting were lost.
    assert.deepEqual(await app.calls('set_language'), [{ lang: 'ru' }]);

    await page.click('.nav-tab >> nth=2');
    await page.click('.seg button >> nth=0');
    assert.equal(await themeAttr(page), null);
    assert.equal(await background(page), 'rgb(29, 36, 44)');
    await snap(app, 'settings-ru');
    await app.close();
  });

  it('keeps the native language when the page has lost its store, whatever the browser says', async () => {
    const app = await openApp(suite, { locale: 'zh-CN', hold: ['get_prefs'] });
    const { page } = app;
    await app.settle();
    assert.equal(await page.locator('.content').count(), 0);
    await app.release('get_prefs', { value: { language: 'ru', debug: false, routeVia: 'auto' } });
    await page.waitForSelector('.state-text');
    assert.equal(await app.text('.state-text'), 'Без защиты');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
    assert.equal(await stored(page, 'velmora-lang'), 'ru');
    assert.deepEqual(await app.calls('set_language'), []);
    await app.close();
  });

  it('gives the native side back the page language when its setting was lost', async () => {
    const app = await openApp(suite, { storage: { 'velmora-lang': 'zh' } });
    await app.page.waitForSelector('.state-text');
    assert.equal(await app.text('.state-text'), '未受保护');
    assert.deepEqual(await app.calls('set_language'), [{ lang: 'zh' }]);
    await app.close();
  });

  for (const [locale, lang, title] of [
    ['ru-RU', 'ru', 'Без защиты'],
    ['zh-TW', 'zh', '未受保护'],
    ['de-DE', 'en', 'Not protected'],
  ]) {
    it(`starts in ${lang} for a ${locale} browser`, async () => {
      const app = await openApp(suite, { locale });
      await app.page.waitForSelector('.state-text');
      assert.equal(await app.text('.state-text'), title);
      // The native side already holds English, the language of a fresh install.
      assert.deepEqual(await app.calls('set_language'), lang === 'en' ? [] : [{ lang }]);
      if (lang === 'zh') await snap(app, 'home-disconnected-zh');
      await app.close();
    });
  }
});
