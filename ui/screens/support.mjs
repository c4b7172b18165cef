import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

export const SHOTS = fileURLToPath(new URL('../../build/artifacts/ui-screens/', import.meta.url));
export const NOW = new Date('2025-05-10T12:00:00').getTime();
export const GIB = 1024 ** 3;
export const NATIVE = JSON.parse(await readFile(new URL('../../resources/error-texts.json', import.meta.url), 'utf8'));

const BRIDGE = await readFile(new URL('./fake-bridge.js', import.meta.url), 'utf8');

const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

// The replies the native side builds, as the fake bridge hands them out (a time in them stands in for
// NOW, and the network test's one route is the model of every route). The native tests hold each
// against the serialiser that makes it, so a renamed or dropped field fails there
// (tests/support/screen_replies.hpp).
const REPLIES = JSON.parse(await readFile(new URL('./replies.json', import.meta.url), 'utf8'));

export const ACCOUNT = REPLIES.account;

export const INFO = { ...REPLIES.connection_info, sinceMs: NOW };

export const IDLE_INFO = { ...INFO, live: false, latencyMs: null, sinceMs: null, running: null };

/** The servers of the test account, as `network_test_ways` lists them. */
export const NET_WAYS = REPLIES.network_test_ways;

const netRoute = (route, index, split, stage, kind = null) => ({
  ...REPLIES.network_test.routes[0],
  route,
  route_index: index,
  split,
  stage,
  kind,
});

/** A finished `network_test` over NET_WAYS: the plain and the split-hello route of each server but Hysteria. */
export function netResult(outcome, stages = ['passed', 'passed', 'passed', 'passed']) {
  const [a, b, c, d] = stages;
  return {
    ...REPLIES.network_test,
    outcome,
    at_ms: NOW,
    routes: [
      netRoute('Vision, port 443', 0, false, a === 'passed' ? 'passed' : 'no_tcp', a === 'passed' ? null : 'timeout'),
      netRoute('XHTTP, port 8443', 1, false, b, b === 'passed' ? null : 'reset'),
      netRoute('XHTTP via CDN, port 443', 2, false, c, c === 'passed' ? null : 'timeout'),
      netRoute('Hysteria, port 443', 3, false, d, d === 'passed' ? null : 'timeout'),
      netRoute('Vision, port 443', 0, true, a, a === 'passed' ? null : 'timeout'),
      netRoute('XHTTP, port 8443', 1, true, b, b === 'passed' ? null : 'reset'),
      netRoute('XHTTP via CDN, port 443', 2, true, c, c === 'passed' ? null : 'timeout'),
    ],
  };
}

/** The report text of the last test; markup in it must show as text. */
export const NET_REPORT = [
  'velmora network report',
  'outcome: blocked',
  'route 1: Vision, port 443 — no_tcp (timeout) <b>[server 1]</b>',
  'route 2: XHTTP, port 8443 — no_tls (reset) <img src="x" onerror="window.__injected = true">',
  `xray: ${'a long line from the core with many words '.repeat(4).trim()}`,
  '',
].join('\n');

/** Every command the main window calls, answered as for a signed-in, disconnected user. */
export function baseReplies() {
  return {
    status: { value: REPLIES.status },
    signed_in: { value: true },
    account: { value: ACCOUNT },
    get_prefs: { value: REPLIES.get_prefs },
    get_notice: { value: null },
    dismiss_notice: { value: null },
    connection_info: { value: IDLE_INFO },
    get_places: { value: REPLIES.get_places },
    set_place: { value: null },
    set_language: { value: null },
    check_update: { value: null },
    update_failure: { value: null },
    restore_failure: { value: null },
    connect: { value: null },
    disconnect: { value: null },
    traffic: { value: null },
    open_site: { value: null },
    show_terminal: { value: null },
    sign_in: { value: null },
    network_test_ways: { value: NET_WAYS },
    network_test: { value: netResult('works') },
    network_report_text: { value: NET_REPORT },
    send_report: { value: true },
  };
}

export async function startSuite() {
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
  await mkdir(SHOTS, { recursive: true });
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * Opens the app with the fake bridge. `replies` override the base replies; the page's clock is
 * fake and starts at NOW unless `clock` is false. `prepare` gets the page before it loads (to route
 * its requests); with `ready` null only the load event is awaited.
 */
export async function openApp(
  suite,
  {
    replies = {},
    storage,
    hold,
    label,
    locale = 'en-AU',
    colorScheme = 'light',
    reducedMotion = 'no-preference',
    clock = true,
    ready = '.titlebar',
    prepare,
  } = {},
) {
  const context = await suite.browser.newContext({ viewport: { width: 380, height: 600 }, locale, colorScheme, reducedMotion });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (clock) await page.clock.install({ time: NOW });
  await page.addInitScript(`(${BRIDGE})(${JSON.stringify({ replies: { ...baseReplies(), ...replies }, storage, hold, label })})`);
  if (prepare) await prepare(page);
  await page.goto(suite.server.url);
  if (ready) await page.waitForSelector(ready);
  const app = {
    page,
    colorScheme,
    calls: (cmd) => page.evaluate((name) => window.__fake.calls.filter((c) => c.cmd === name).map((c) => c.args), cmd),
    set: (cmd, reply) => page.evaluate(([name, r]) => window.__fake.set(name, r), [cmd, reply]),
    hold: (cmd) => page.evaluate((name) => window.__fake.hold(name), cmd),
    release: (cmd, reply) => page.evaluate(([name, r]) => window.__fake.release(name, r), [cmd, reply]),
    emit: (event, payload) => page.evaluate(([name, p]) => window.__fake.emit(name, p), [event, payload]),
    text: (selector) => page.locator(selector).innerText(),
    /** Stops the page's clock shortly after its current time; returns the time it stopped at. */
    async pause() {
      // On a loaded machine the page's clock can pass the chosen time before the pause reaches it;
      // then a later time is chosen.
      for (;;) {
        const at = (await page.evaluate(() => Date.now())) + 500;
        try {
          await page.clock.pauseAt(at);
          return at;
        } catch (error) {
          if (!String(error).includes('fast-forward to the past')) throw error;
        }
      }
    },
    /** Lets pending replies and renders through, and fake time pass when given. */
    async settle(ms = 0) {
      if (clock && ms > 0) await page.clock.runFor(ms);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    },
    async close() {
      const violations = await page.evaluate(() => window.__fake.violations).catch(() => []);
      await context.close();
      assert.deepEqual(violations, [], 'content security policy violations');
      assert.deepEqual(errors, [], 'page errors');
    },
  };
  return app;
}

/** Saves the window in the light and the dark palette. */
export async function snap(app, name) {
  for (const scheme of ['light', 'dark']) {
    await app.page.emulateMedia({ colorScheme: scheme });
    await app.page.screenshot({ path: `${SHOTS}${name}-${scheme}.png`, animations: 'disabled' });
  }
  await app.page.emulateMedia({ colorScheme: app.colorScheme });
}
