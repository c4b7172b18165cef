import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DIST } from './server.mjs';
import { openApp, startSuite } from './support.mjs';

describe('window frame', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('moves, minimises and closes the frameless window from its title bar', async () => {
    const app = await openApp(suite);
    const { page } = app;
    await page.waitForSelector('.wordmark');
    await page.mouse.move(150, 18);
    await page.mouse.down();
    await page.mouse.up();
    await page.click('.controls .close');
    await page.click('.controls button[aria-label="Minimise"]');
    assert.deepEqual(await app.calls('window.startDrag'), [{}]);
    assert.deepEqual(await app.calls('window.close'), [{}]);
    assert.deepEqual(await app.calls('window.minimize'), [{}]);
    await app.close();
  });

  it('keeps the app when a file is dropped on the window', async () => {
    const app = await openApp(suite);
    const prevented = await app.page.evaluate(() => {
      const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
      document.querySelector('.content').dispatchEvent(drop);
      return drop.defaultPrevented;
    });
    assert.equal(prevented, true);
    await app.close();
  });

  it('carries only the font files that its styles load', async () => {
    const files = await readdir(join(DIST, 'assets'));
    const styles = await Promise.all(files.filter((f) => f.endsWith('.css')).map((f) => readFile(join(DIST, 'assets', f), 'utf8')));
    const loaded = new Set(styles.join('\n').match(/[\w.-]+\.woff2?(?=\))/g));
    const fonts = files.filter((f) => /\.woff2?$/.test(f));
    assert.ok(fonts.length > 0);
    assert.deepEqual(fonts.filter((f) => !loaded.has(f)), []);
    assert.deepEqual(fonts.filter((f) => f.endsWith('.woff')), []);
  });

  it('loads the troubleshooting window on its own under the policy', async () => {
    const app = await openApp(suite, { label: 'terminal', ready: '.terminal' });
    assert.equal(await app.page.locator('.titlebar, .nav').count(), 0);
    assert.deepEqual(await app.calls('signed_in'), []);
    const faces = await app.page.evaluate(async () => (await document.fonts.load('12px "JetBrains Mono"', 'log')).length);
    assert.ok(faces > 0);
    await app.close();
  });
});
