import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { NOW, openApp, snap, startSuite } from './support.mjs';

const at = (s) => NOW - 60_000 + s * 1000;
const BACKLOG = [
  { at: at(0), src: 'app', level: 'info', msg: 'troubleshooting mode on' },
  { at: at(1), src: 'xray', level: 'warn', msg: 'route 2 slow' },
  { at: at(2), src: 'session', level: 'debug', msg: 'helper heartbeat' },
];
const CHECKS = [
  { id: 'internet', label: 'Internet', state: 'ok', detail: 'works without the VPN (41 ms)' },
  { id: 'dns', label: 'DNS', state: 'bad', detail: "can't look up site names (check the network's DNS)" },
  { id: 'clock', label: 'Clock', state: 'warn', detail: '' },
];

function terminalReplies(over = {}) {
  return {
    debug_log: { value: BACKLOG },
    status: { value: { state: 'disconnected' } },
    run_checks: { value: CHECKS },
    debug_report: { value: 'velmora report\nsites removed' },
    export_log_csv: { value: '/home/user/Downloads/velmora-log-20250510-120000.csv' },
    reconnect_now: { value: null },
    ...over,
  };
}

async function openTerminal(suite, over, options = {}) {
  const app = await openApp(suite, { label: 'terminal', ready: '.terminal', replies: terminalReplies(over), ...options });
  return app;
}

// Only the rows in view are drawn: `texts` reads those, the body's count says how many the view holds.
const texts = (page) => page.locator('.term-line').allInnerTexts();
// The window stamps its own lines with the current time; these compare what follows the time.
const bodies = async (page) => (await texts(page)).map((line) => line.slice(10));
const waitLines = (page, n) => page.waitForFunction((count) => document.querySelector('.term-body').dataset.count === String(count), n);
const scrollBody = (page, where) =>
  page.$eval(
    '.term-body',
    (el, to) =>
      new Promise((resolve) => {
        el.scrollTop = to === 'top' ? 0 : el.scrollHeight;
        el.dispatchEvent(new Event('scroll'));
        requestAnimationFrame(() => requestAnimationFrame(resolve));
      }),
    where,
  );
const button = (page, n) => page.locator('.term-bar button').nth(n);

describe('troubleshooting terminal', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  // The title is the same in every language; the buttons are translated.
  for (const [lang, labels] of [
    ['en', ['Run checks', 'Copy report', 'Export CSV', 'Reconnect', 'Pause', 'Clear']],
    ['zh', ['运行检测', '复制报告', '导出 CSV', '重新连接', '暂停', '清空']],
    ['ru', ['Проверить', 'Скопировать отчёт', 'Экспорт CSV', 'Переподключить', 'Пауза', 'Очистить']],
  ]) {
    it(`shows the backlog, then live lines, in ${lang}`, async () => {
      const app = await openTerminal(suite, {}, { storage: { 'velmora-lang': lang } });
      const { page } = app;
      await waitLines(page, 3);
      assert.equal(await page.title(), 'velmora troubleshooting');
      assert.deepEqual(await page.locator('.term-bar button').allInnerTexts(), labels);
      assert.deepEqual(await texts(page), [
        '11:59:00  app      info   troubleshooting mode on',
        '11:59:01  xray     warn   route 2 slow',
        '11:59:02  session  debug  helper heartbeat',
      ]);
      assert.deepEqual(await page.locator('.term-line').evaluateAll((all) => all.map((el) => el.className)), ['term-line info', 'term-line warn', 'term-line debug']);
      await app.emit('velmora:debug-log', { at: at(3), src: 'xray', level: 'error', msg: '<b>bold</b> & <img src=x onerror="window.__pwned=1">' });
      await waitLines(page, 4);
      assert.equal((await texts(page))[3], '11:59:03  xray     error  <b>bold</b> & <img src=x onerror="window.__pwned=1">');
      assert.equal(await page.locator('.term-line b, .term-line img').count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await snap(app, `terminal-${lang}`);
      await app.close();
    });
  }

  it('shows an entry that arrived both live and in the backlog once, telling sources apart', async () => {
    const app = await openTerminal(suite, {}, { hold: ['debug_log'] });
    const { page } = app;
    await app.emit('velmora:debug-log', BACKLOG[1]);
    await app.emit('velmora:debug-log', { ...BACKLOG[1], src: 'app' });
    await app.emit('velmora:debug-log', { ...BACKLOG[1], level: 'error' });
    await waitLines(page, 3);
    await app.release('debug_log', { value: BACKLOG });
    await waitLines(page, 5);
    assert.deepEqual(await texts(page), [
      '11:59:00  app      info   troubleshooting mode on',
      '11:59:01  xray     warn   route 2 slow',
      '11:59:02  session  debug  helper heartbeat',
      '11:59:01  app      warn   route 2 slow',
      '11:59:01  xray     error  route 2 slow',
    ]);
    await app.close();
  });

  it('runs the checks, showing each as it is decided', async () => {
    const app = await openTerminal(suite, {}, { hold: ['run_checks'] });
    const { page } = app;
    await waitLines(page, 3);
    await button(page, 0).click();
    assert.equal(await button(page, 0).innerText(), 'Checking…');
    assert.ok(await button(page, 0).isDisabled());
    await app.emit('velmora:debug-check', CHECKS[0]);
    await app.emit('velmora:debug-check', CHECKS[1]);
    await waitLines(page, 6);
    assert.equal(await button(page, 0).innerText(), 'Checking… 2');
    await snap(app, 'terminal-checking');
    await app.emit('velmora:debug-checks-done', null);
    await app.release('run_checks', { value: CHECKS });
    await waitLines(page, 7);
    assert.deepEqual((await bodies(page)).slice(3), [
      'term     info   running checks…',
      'term     info   check Internet: passed (works without the VPN (41 ms))',
      "term     error  check DNS: failed (can't look up site names (check the network's DNS))",
      'term     warn   check Clock: warning',
    ]);
    assert.equal(await page.getAttribute('.term-line >> nth=3', 'class'), 'term-line info own');
    assert.equal(await button(page, 0).innerText(), 'Run checks');
    await app.close();
  });

  const FAILURES = [
    ['checks', 0, 'run_checks', 'checks failed: io: timed out'],
    ['report', 1, 'debug_report', "couldn't copy the report: io: timed out"],
    ['export', 2, 'export_log_csv', "couldn't save the log: io: timed out"],
  ];
  for (const [name, index, cmd, line] of FAILURES) {
    it(`says when the ${name} command fails`, async () => {
      const app = await openTerminal(suite, { [cmd]: { error: 'io: timed out' } });
      const { page } = app;
      await waitLines(page, 3);
      await button(page, index).click();
      await page.waitForSelector('.term-line.error.own');
      assert.equal((await bodies(page)).at(-1), `term     error  ${line}`);
      assert.ok(!(await button(page, index).isDisabled()));
      await app.close();
    });
  }

  it('copies the report and saves the log under a local time stamp', async () => {
    const app = await openTerminal(suite);
    const { page } = app;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await waitLines(page, 3);
    await button(page, 1).click();
    await waitLines(page, 4);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'velmora report\nsites removed');
    // Fixed, not paused: the view is drawn on animation frames, which a paused clock holds back.
    await page.clock.setFixedTime(NOW + 65_000);
    await button(page, 2).click();
    await waitLines(page, 5);
    assert.deepEqual(await app.calls('export_log_csv'), [{ stamp: '20250510-120105' }]);
    assert.deepEqual((await bodies(page)).slice(3), [
      'term     info   report copied (sites, addresses and the key removed)',
      'term     info   log saved to /home/user/Downloads/velmora-log-20250510-120000.csv',
    ]);
    await app.close();
  });

  it('offers Reconnect only while connected', async () => {
    const app = await openTerminal(suite, { reconnect_now: { error: 'not connected' } });
    const { page } = app;
    await waitLines(page, 3);
    assert.ok(await button(page, 3).isDisabled());
    await app.emit('velmora:status', { state: 'connected', detail: { since: NOW, server: 'Frankfurt, DE', address: '203.0.113.5' } });
    await page.waitForFunction(() => !document.querySelectorAll('.term-bar button')[3].disabled);
    await button(page, 3).click();
    await waitLines(page, 5);
    assert.deepEqual((await bodies(page)).slice(3), ['term     info   reconnecting…', "term     error  couldn't reconnect: not connected"]);
    assert.deepEqual(await app.calls('reconnect_now'), [{}]);
    await app.emit('velmora:status', { state: 'reconnecting', detail: { attempt: 1 } });
    await page.waitForFunction(() => document.querySelectorAll('.term-bar button')[3].disabled);
    await app.close();
  });

  it('holds entries while paused, keeping the last 2000, and clears only what is shown', async () => {
    const app = await openTerminal(suite);
    const { page } = app;
    await waitLines(page, 3);
    await button(page, 4).click();
    assert.equal(await button(page, 4).innerText(), 'Resume');
    assert.equal(await button(page, 4).getAttribute('aria-pressed'), 'true');
    await page.evaluate((base) => {
      for (let i = 0; i < 2005; i++) window.__fake.emit('velmora:debug-log', { at: base, src: 'app', level: 'info', msg: `entry ${i}` });
    }, NOW);
    await app.settle();
    assert.equal((await texts(page)).length, 3);
    await button(page, 5).click();
    await waitLines(page, 0);
    await button(page, 4).click();
    await waitLines(page, 2000);
    assert.equal((await texts(page)).at(-1), '12:00:00  app      info   entry 2004');
    await scrollBody(page, 'top');
    assert.equal((await texts(page))[0], '12:00:00  app      info   entry 5');
    await app.close();
  });

  it('follows new lines only while scrolled to within 24 px of the end', async () => {
    const app = await openTerminal(suite);
    const { page } = app;
    await page.evaluate((base) => {
      for (let i = 0; i < 80; i++) window.__fake.emit('velmora:debug-log', { at: base, src: 'app', level: 'info', msg: `line ${i}` });
    }, NOW);
    await waitLines(page, 83);
    const gap = () => page.$eval('.term-body', (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    assert.ok((await gap()) < 1);
    await page.$eval('.term-body', (el) => {
      el.scrollTop = el.scrollHeight - el.clientHeight - 24;
      el.dispatchEvent(new Event('scroll'));
    });
    await app.emit('velmora:debug-log', { at: NOW, src: 'app', level: 'info', msg: 'more' });
    await waitLines(page, 84);
    assert.ok((await gap()) >= 24);
    await page.$eval('.term-body', (el) => {
      el.scrollTop = el.scrollHeight - el.clientHeight - 23;
      el.dispatchEvent(new Event('scroll'));
    });
    await app.emit('velmora:debug-log', { at: NOW, src: 'app', level: 'info', msg: 'again' });
    await waitLines(page, 85);
    assert.ok((await gap()) < 1);
    await app.close();
  });

  it('draws a burst once per frame, only the rows in view, and follows its end', async () => {
    const app = await openTerminal(suite);
    const { page } = app;
    await waitLines(page, 3);
    // Each entry in a task of its own, as separate deliveries would bring them; the page notes how
    // many times the view changed while they arrived.
    const drawn = await page.evaluate(async (base) => {
      const body = document.querySelector('.term-body');
      let changes = 0;
      const watch = new MutationObserver(() => (changes += 1));
      watch.observe(body, { childList: true, subtree: true, characterData: true });
      const channel = new MessageChannel();
      for (let i = 0; i < 300; i++) {
        await new Promise((resolve) => {
          channel.port1.onmessage = resolve;
          channel.port2.postMessage(null);
        });
        window.__fake.emit('velmora:debug-log', { at: base, src: 'xray', level: 'info', msg: `burst ${i}` });
      }
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      watch.disconnect();
      return changes;
    }, NOW);
    assert.ok(drawn < 100, `the view changed ${drawn} times for 300 entries`);
    // One task of 5000 more: the view keeps the last 2000 and draws only about a window's worth.
    await page.evaluate((base) => {
      for (let i = 300; i < 5300; i++) window.__fake.emit('velmora:debug-log', { at: base, src: 'xray', level: 'info', msg: `burst ${i}` });
    }, NOW);
    await waitLines(page, 2000);
    await page.waitForFunction(() => [...document.querySelectorAll('.term-line')].at(-1)?.textContent.endsWith('burst 5299'));
    const rows = await page.locator('.term-line').count();
    assert.ok(rows > 0 && rows < 100, `${rows} rows drawn`);
    const gap = await page.$eval('.term-body', (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    assert.ok(gap < 1);
    await scrollBody(page, 'top');
    assert.equal((await texts(page))[0], '12:00:00  xray     info   burst 3300');
    await app.close();
  });

  it('rings the focused control visibly in the light theme', async () => {
    const app = await openTerminal(suite, {}, { colorScheme: 'light', storage: { 'velmora-theme': 'light' } });
    const { page } = app;
    await waitLines(page, 3);
    await page.keyboard.press('Tab');
    const [ring, bar] = await page.evaluate(() => {
      const focused = document.activeElement;
      const style = getComputedStyle(focused);
      return [style.outlineStyle === 'none' ? null : style.outlineColor, getComputedStyle(focused.parentElement).backgroundColor];
    });
    assert.ok(ring, 'no focus ring');
    const luminance = (css) => {
      const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => Number(v) / 255);
      const lin = (c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const [hi, lo] = [luminance(ring), luminance(bar)].sort((a, b) => b - a);
    const contrast = (hi + 0.05) / (lo + 0.05);
    assert.ok(contrast >= 3, `focus ring ${ring} on ${bar}: ${contrast.toFixed(2)}:1`);
    await app.close();
  });

  it('hangs the continuation of a long message under the message column', async () => {
    const app = await openTerminal(suite, { debug_log: { value: [{ at: NOW, src: 'xray', level: 'info', msg: 'x'.repeat(200) }] } });
    const { page } = app;
    await waitLines(page, 1);
    const [first, second] = await page.$eval('.term-line', (el) => {
      const range = document.createRange();
      range.selectNodeContents(el.firstChild);
      const rects = [...range.getClientRects()];
      return [rects[0].left, rects[1].left];
    });
    const prefix = await page.$eval('.term-line', (el) => {
      const range = document.createRange();
      range.setStart(el.firstChild, 0);
      range.setEnd(el.firstChild, 26);
      return range.getBoundingClientRect().width;
    });
    assert.ok(Math.abs(second - (first + prefix)) < 1, `${second} vs ${first} + ${prefix}`);
    await app.close();
  });
});
