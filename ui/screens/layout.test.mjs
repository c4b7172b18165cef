// Every screen state, in each language and both palettes, laid out in the 380 x 600 window: no text
// may overflow its box, be cut off, or cover other text or the marks of a line.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, describe, it } from 'node:test';
import { ACCOUNT, GIB, IDLE_INFO, INFO, NATIVE, NET_WAYS, NOW, SHOTS, netResult, openApp, startSuite } from './support.mjs';

const CHECK = await readFile(new URL('./layout-check.js', import.meta.url), 'utf8');

const LANGS = ['en', 'zh', 'ru'];
const SCHEMES = ['light', 'dark'];

const signedOut = { signed_in: { value: false } };
const connected = { state: 'connected', detail: { since: NOW - 3_723_000, server: 'Frankfurt, DE', address: '203.0.113.5' } };
const blocked = { state: 'error', detail: `Error: ${NATIVE.Network}timed out` };
const CHAIN = { ...INFO, routeKind: 'chain', exit: 'Helsinki, FI', running: { ...INFO.running, routeVia: 'chain' } };
const ACCESS_KEY = 'vo1.eyJrIjoiYWNjZXNzIiwibCI6WyJ2bGVzczovL2V4YW1wbGUifQ';
const NOTICE_2 = { id: 'n2', text: 'New servers in Riga and Oslo.\nPick them under Location.' };
const NOTICE_3 = {
  id: 'n3',
  text: 'Maintenance tonight from 02:00 to 03:00.\nRoutes through Frankfurt may drop for a minute.\nReconnect if the line stays grey.',
};

const BLOCKED_TEST = netResult('blocked', ['no_data', 'no_tls', 'no_tcp', 'no_tcp']);

async function openNetworkTest(app) {
  await app.page.waitForSelector('.home-foot .btn.quiet');
  await app.page.click('.home-foot .btn.quiet');
  await app.page.waitForSelector('.nettest');
}

const stops = (page, n) => page.waitForFunction((count) => document.querySelectorAll('.home-line .stop').length === count, n);

async function typeKey(app, key) {
  await app.page.waitForSelector('.signin');
  await app.page.fill('#access-key', key);
}

async function signInFails(app, error) {
  await app.set('sign_in', { error });
  await typeKey(app, 'abc123');
  await app.page.click('.signin-submit');
  await app.page.waitForSelector('.field-error');
}

const ROUTE_PREFS = { tunMode: false, routeMode: 'stealth', routeVia: 'auto', killSwitch: false, blockAds: false };
const ROUTE_SPLIT = { mode: 'off', sites: [], apps: [], appsSupported: true, rejected: [] };
const ROUTE_REPLIES = {
  get_prefs: { value: ROUTE_PREFS },
  get_split: { value: ROUTE_SPLIT },
  set_split: { value: ROUTE_SPLIT },
  set_block_ads: { value: null },
  list_apps: { value: ['firefox', 'thunderbird'] },
};

async function openRouteView(app) {
  await app.page.waitForSelector('.home');
  await app.page.click('.line-link');
  await app.page.waitForSelector('.route-view .route-line');
}

async function openEditor(app) {
  await app.page.click('.route-edit');
  await app.page.waitForSelector('.route-view.editing');
}

async function openTab(app, index) {
  await app.page.waitForSelector('.nav');
  await app.page.click(`.nav-tab >> nth=${index}`);
  await app.page.waitForSelector('.screen, .account');
}

/** Each state: the replies it starts with and what a user does to reach it. */
const STATES = [
  { name: 'signin-empty', replies: signedOut, reach: (app) => app.page.waitForSelector('.signin') },
  { name: 'signin-long-key', replies: signedOut, reach: (app) => typeKey(app, ' vo1.eyJrIjoidCIsImwiOltdfQ') },
  { name: 'signin-short-key', replies: signedOut, reach: (app) => typeKey(app, 'abc123') },
  {
    name: 'signin-checking',
    replies: signedOut,
    hold: ['sign_in'],
    reach: async (app) => {
      await typeKey(app, 'abc123');
      await app.page.click('.signin-submit');
    },
  },
  { name: 'signin-error-network', replies: signedOut, reach: (app) => signInFails(app, `${NATIVE.Network}connection reset`) },
  { name: 'signin-error-device-limit', replies: signedOut, reach: (app) => signInFails(app, NATIVE.DeviceLimit) },
  { name: 'signin-error-expired', replies: signedOut, reach: (app) => signInFails(app, `${NATIVE.SubscriptionInactive}expired.`) },
  { name: 'home-disconnected', reach: (app) => app.page.waitForSelector('.home .note') },
  {
    name: 'signin-after-failed-sign-out',
    replies: { sign_out: { error: `${NATIVE.SystemProxy}couldn't confirm normal networking was restored` } },
    reach: async (app) => {
      await openTab(app, 2);
      await app.set('signed_in', { value: false });
      await app.page.click('.sign-out');
      await app.page.waitForSelector('.signin-notice');
    },
  },
  {
    name: 'home-disconnect-failed',
    reach: async (app) => {
      await app.page.waitForSelector('.home');
      await app.emit('velmora:disconnect-failed', `${NATIVE.SystemProxy}couldn't confirm normal networking was restored`);
      await app.emit('velmora:status', { state: 'disconnected' });
      await app.page.waitForSelector('.home .note.bad');
    },
  },
  { name: 'home-connecting', replies: { status: { value: { state: 'connecting' } } }, reach: (app) => app.page.waitForSelector('.line.laying') },
  {
    name: 'home-connected',
    replies: { status: { value: connected }, connection_info: { value: INFO }, traffic: { value: { downBps: 1_500_000, upBps: 1 } } },
    reach: (app) => app.page.waitForFunction(() => document.querySelectorAll('.home-line .stop-figure').length === 2),
  },
  {
    name: 'home-connected-cdn',
    replies: { status: { value: connected }, connection_info: { value: { ...INFO, routeKind: 'cdn', viaCdn: true } } },
    reach: (app) => app.page.waitForSelector('.line.live'),
  },
  {
    name: 'home-connected-chain',
    replies: { status: { value: connected }, connection_info: { value: CHAIN } },
    reach: async (app) => {
      await app.page.waitForSelector('.line.live');
      await stops(app.page, 5);
    },
  },
  {
    name: 'home-connected-hybrid',
    replies: { status: { value: connected }, connection_info: { value: { ...INFO, routeKind: 'hybrid', hybridRail: 'hysteria' } } },
    reach: (app) => app.page.waitForSelector('.rail.two'),
  },
  {
    name: 'home-reconnecting',
    replies: {
      status: { value: { state: 'reconnecting', detail: { attempt: 2 } } },
      connection_info: { value: { ...IDLE_INFO, running: { ...INFO.running, killSwitch: true } } },
    },
    reach: (app) => app.page.waitForSelector('.home .note.warn'),
  },
  { name: 'home-error-blocked', replies: { status: { value: blocked } }, reach: (app) => app.page.waitForSelector('.line.blocked') },
  {
    name: 'home-error-other',
    replies: { status: { value: { state: 'error', detail: NATIVE.NoRouteOfKind } } },
    reach: (app) => app.page.waitForSelector('.home .note.bad'),
  },
  {
    name: 'home-plan-warning',
    replies: { account: { value: { ...ACCOUNT, data_limit: null, expire: NOW / 1000 + 86_400 } } },
    reach: (app) => app.page.waitForSelector('.attention'),
  },
  { name: 'home-debug', replies: { get_prefs: { value: { debug: true, routeVia: 'hysteria' } } }, reach: (app) => app.page.waitForSelector('.attention') },
  {
    name: 'home-chain-two-line-notice',
    replies: { status: { value: connected }, connection_info: { value: CHAIN }, get_notice: { value: NOTICE_2 } },
    reach: async (app) => {
      await app.page.waitForSelector('.attention');
      await stops(app.page, 5);
    },
  },
  {
    name: 'home-crowded',
    replies: { status: { value: blocked }, connection_info: { value: { ...CHAIN, live: false } }, get_notice: { value: NOTICE_3 } },
    reach: async (app) => {
      await app.page.waitForSelector('.attention');
      await app.page.waitForSelector('.home .note.bad');
      await stops(app.page, 5);
    },
  },
  {
    name: 'location-sheet',
    replies: { get_places: { value: { places: ['Frankfurt, DE', 'Helsinki, FI'], place: 'Oslo, NO' } } },
    reach: async (app) => {
      await app.page.waitForSelector('.home');
      await app.page.click('.stop-action');
      await app.page.waitForSelector('.sheet');
    },
  },
  {
    name: 'location-sheet-chain',
    replies: { status: { value: connected }, get_prefs: { value: { routeVia: 'chain' } }, connection_info: { value: CHAIN } },
    reach: async (app) => {
      await stops(app.page, 5);
      await app.page.click('.stop-action');
      await app.page.waitForSelector('.sheet');
    },
  },
  {
    name: 'route-view',
    replies: ROUTE_REPLIES,
    reach: (app) => openRouteView(app),
  },
  {
    name: 'route-view-live-next',
    replies: {
      ...ROUTE_REPLIES,
      status: { value: connected },
      connection_info: { value: { ...INFO, running: { ...INFO.running, tunMode: true } } },
      get_prefs: { value: { ...ROUTE_PREFS, tunMode: true, killSwitch: true, blockAds: true } },
      get_split: { value: { ...ROUTE_SPLIT, mode: 'exclude', sites: ['example.com'], apps: ['firefox', 'steam'] } },
    },
    reach: (app) => openRouteView(app),
  },
  {
    name: 'route-view-chain-rejected',
    replies: {
      ...ROUTE_REPLIES,
      status: { value: connected },
      connection_info: { value: { ...CHAIN, available: ['chain', 'cdn'] } },
      get_prefs: { value: { ...ROUTE_PREFS, routeVia: 'chain' } },
      set_split: { value: { ...ROUTE_SPLIT, mode: 'exclude', sites: ['example.com'], rejected: ['not a site', 'another bad entry', 'x..y'] } },
    },
    reach: async (app) => {
      await openRouteView(app);
      await openEditor(app);
      await app.page.click('.chip >> nth=1');
      await app.page.click('.done');
      await app.page.waitForSelector('.route-view:not(.editing) .note.bad');
    },
  },
  {
    name: 'route-editor-full',
    replies: {
      ...ROUTE_REPLIES,
      status: { value: connected },
      connection_info: { value: INFO },
      get_prefs: { value: { ...ROUTE_PREFS, killSwitch: true, blockAds: true, routeVia: 'hybrid' } },
      get_split: { value: { ...ROUTE_SPLIT, mode: 'include' } },
      set_block_ads: { error: 'settings: disk full' },
    },
    reach: async (app) => {
      await openRouteView(app);
      await openEditor(app);
      await app.page.waitForSelector('.route-foot .note.bad');
    },
  },
  {
    name: 'route-editor-disconnect-failed',
    replies: ROUTE_REPLIES,
    reach: async (app) => {
      await openRouteView(app);
      await openEditor(app);
      await app.emit('velmora:disconnect-failed', 'io: Too many levels of symbolic links (os error 40)');
      await app.emit('velmora:status', { state: 'disconnected' });
      await app.page.waitForSelector('.failure-banner');
    },
  },
  {
    name: 'route-editor-save-failed',
    replies: { ...ROUTE_REPLIES, set_block_ads: { error: 'settings: the disk is full and nothing more can be written' } },
    reach: async (app) => {
      await openRouteView(app);
      await openEditor(app);
      await app.page.click('.chip >> nth=0');
      await app.page.click('.done');
      await app.page.waitForSelector('.route-foot .note.bad');
    },
  },
  ...[
    ['coverage', '.tag-btn'],
    ['wayin', '[data-node="wayin"]'],
    ['server', '[data-node="server"]'],
    ['killswitch', '[data-node="killswitch"]'],
    ['split', '[data-node="split"]'],
  ].map(([id, selector]) => ({
    name: `stop-sheet-${id}`,
    replies: {
      ...ROUTE_REPLIES,
      get_prefs: { value: { ...ROUTE_PREFS, tunMode: true, killSwitch: true } },
      get_split: { value: { ...ROUTE_SPLIT, mode: 'exclude', sites: ['example.com', 'a-rather-long-subdomain.example.org'], apps: ['firefox'] } },
    },
    reach: async (app) => {
      await openRouteView(app);
      await openEditor(app);
      await app.page.click(`.edit-line ${selector}`);
      await app.page.waitForSelector('.sheet');
    },
  })),
  {
    name: 'network-test-running',
    replies: { status: { value: blocked } },
    hold: ['network_test'],
    reach: async (app) => {
      await openNetworkTest(app);
      await app.page.waitForSelector('.tracks.pending .track');
    },
  },
  {
    name: 'network-test-running-laying',
    replies: { status: { value: blocked }, network_test_ways: { error: 'internal: network test not available' } },
    hold: ['network_test'],
    reach: async (app) => {
      await openNetworkTest(app);
      await app.page.waitForSelector('.track-line.laying');
    },
  },
  {
    name: 'network-test-blocked-report-kept',
    replies: {
      status: { value: blocked },
      network_test_ways: { value: [...NET_WAYS, { route: 'Hysteria (scrambled), port 8443', route_index: 4 }, { route: 'Hysteria, port 8443', route_index: 5 }] },
      network_test: {
        value: {
          ...BLOCKED_TEST,
          routes: [...BLOCKED_TEST.routes, { ...BLOCKED_TEST.routes[3], route: 'Hysteria (scrambled), port 8443', route_index: 4 }, { ...BLOCKED_TEST.routes[3], route: 'Hysteria, port 8443', route_index: 5 }],
        },
      },
      send_report: { value: false },
    },
    reach: async (app) => {
      await openNetworkTest(app);
      await app.page.click('.nt-send');
      await app.page.click('.nt-more .textlink');
      await app.page.waitForSelector('.nt-send-note');
      await app.page.waitForSelector('.nt-report');
    },
  },
  {
    name: 'network-test-not-sent',
    replies: { status: { value: blocked }, network_test: { value: BLOCKED_TEST }, send_report: { error: 'report: refused' } },
    reach: async (app) => {
      await openNetworkTest(app);
      await app.page.click('.nt-send');
      await app.page.waitForSelector('.nt-send-note');
    },
  },
  {
    name: 'network-test-in-use',
    replies: { status: { value: blocked }, network_test: { error: 'already connected or connecting' } },
    reach: async (app) => {
      await openNetworkTest(app);
      await app.page.waitForSelector('.nt-more-pills');
    },
  },
  {
    name: 'signed-out-network-test-works',
    replies: { ...signedOut, network_test: { value: netResult('cdn_only', ['no_tcp', 'no_tls', 'passed', 'no_data']) } },
    reach: async (app) => {
      await app.page.click('.signin-test');
      await app.page.waitForSelector('.nettest .btn-row .main');
    },
  },
  { name: 'account-notice', replies: { get_notice: { value: NOTICE_3 } }, reach: (app) => openTab(app, 1).then(() => app.page.waitForSelector('.notice')) },
  { name: 'account-loading', replies: { account: { error: 'io: no answer' } }, reach: (app) => openTab(app, 1) },
  {
    name: 'account',
    replies: { account: { value: { ...ACCOUNT, expire: NOW / 1000 + 40 * 86_400 } }, access_key: { value: ACCESS_KEY } },
    reach: async (app) => {
      await openTab(app, 1);
      await app.page.click('.acct-key-head .pill');
      await app.page.waitForSelector('.acct-key-box');
    },
  },
  {
    name: 'account-urgent-unknown-status',
    replies: {
      account: { value: { ...ACCOUNT, status: 'suspended_for_review', used_traffic: 49 * GIB, expire: NOW / 1000 + 3600 } },
      access_key: { error: 'credentials: locked' },
    },
    reach: async (app) => {
      await openTab(app, 1);
      await app.page.click('.acct-key-head .pill');
      await app.page.waitForSelector('.acct-key .note.bad');
    },
  },
  {
    name: 'account-none-unavailable',
    replies: { account: { error: NATIVE.AccountUnavailable } },
    reach: (app) => openTab(app, 1).then(() => app.page.waitForSelector('.account-none .acct-key')),
  },
  { name: 'settings', replies: { get_notice: { value: NOTICE_2 } }, reach: (app) => openTab(app, 2).then(() => app.page.waitForSelector('.notice')) },
  {
    name: 'settings-disconnect-failed-and-notice',
    replies: { get_notice: { value: NOTICE_2 } },
    reach: async (app) => {
      await openTab(app, 2);
      await app.emit('velmora:disconnect-failed', `${NATIVE.SystemProxy}couldn't confirm normal networking was restored`);
      await app.emit('velmora:status', { state: 'disconnected' });
      await app.page.waitForSelector('.failure-banner');
      await app.page.waitForSelector('.notice:not(.failure-banner)');
    },
  },
  {
    name: 'settings-update-debug',
    replies: {
      status: { value: connected },
      get_prefs: { value: { debug: true, autostart: true, connectOnStart: false, closeToTray: true } },
      check_update: { value: { version: '0.3.0', notes: 'Faster route racing.\nFixes for the tray menu on some desktops.' } },
      install_update: { error: 'internal: update: download stopped' },
    },
    reach: async (app) => {
      await openTab(app, 2);
      await app.page.click('.update-row .btn');
      await app.page.waitForSelector('.update-row .field-error');
      await app.page.click('.check-line .btn');
      await app.page.waitForSelector('.update-row');
    },
  },
  {
    name: 'settings-check-failed',
    replies: { status: { value: connected }, check_update: { error: 'internal: update: no answer' } },
    reach: async (app) => {
      await openTab(app, 2);
      await app.page.waitForSelector('.switch');
      await app.page.click('.check-line .btn');
      await app.page.waitForSelector('.check-status.bad');
    },
  },
  { name: 'terminal', label: 'terminal', ready: '.terminal', reach: () => {} },
  {
    name: 'terminal-checks',
    label: 'terminal',
    ready: '.terminal',
    hold: ['run_checks'],
    replies: {
      status: { value: connected },
      debug_log: {
        value: [
          { at: NOW, src: 'app', level: 'info', msg: 'troubleshooting mode on' },
          { at: NOW, src: 'xray', level: 'warn', msg: `a long line from the core ${'with many words '.repeat(8)}` },
          { at: NOW, src: 'session', level: 'debug', msg: 'x'.repeat(150) },
        ],
      },
    },
    reach: async (app) => {
      await app.page.waitForSelector('.term-line');
      await app.page.click('.term-bar button >> nth=0');
      await app.emit('velmora:debug-check', { id: 'dns', label: 'DNS', state: 'bad', detail: "can't look up site names" });
      await app.page.waitForSelector('.term-line.error');
    },
  },
];

// The states are independent windows of one browser; a few at a time keep the run short.
describe('layout of every screen state', { concurrency: 3 }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  for (const state of STATES) {
    it(state.name, async () => {
      const faults = [];
      const app = await openApp(suite, {
        replies: state.replies,
        hold: state.hold,
        label: state.label,
        ready: state.ready,
        storage: { 'velmora-lang': LANGS[0] },
        reducedMotion: 'reduce',
      });
      const { page } = app;
      for (const lang of LANGS) {
        if (lang !== LANGS[0]) {
          // The page starts again in the next language, with the scripted native side as it began.
          await page.evaluate((code) => localStorage.setItem('velmora-lang', code), lang);
          await page.reload();
          await page.waitForSelector(state.ready ?? '.titlebar');
        }
        await state.reach(app);
        await app.settle(400);
        await page.evaluate(() => document.fonts.ready.then(() => {}));
        for (const scheme of SCHEMES) {
          await page.emulateMedia({ colorScheme: scheme });
          await app.settle();
          const found = await page.evaluate(`(${CHECK})()`);
          if (found.length === 0) continue;
          faults.push(...found.map((fault) => `${lang} ${scheme}: ${fault}`));
          await page.screenshot({ path: `${SHOTS}layout-${state.name}-${lang}-${scheme}.png` });
        }
      }
      await app.close();
      assert.deepEqual(faults, []);
    });
  }
});
