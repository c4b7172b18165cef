import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { IDLE_INFO, INFO, NATIVE, NOW, openApp, snap, startSuite } from './support.mjs';

const connected = (since) => ({ state: 'connected', detail: { since, server: 'Frankfurt, DE', address: '203.0.113.5' } });

async function lineLabels(page) {
  return page.locator('.home-line .stop-label').allInnerTexts();
}

describe('home screen', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('connects: disconnected, connecting, then connected with the clock and traffic ticking', async () => {
    const app = await openApp(suite);
    const { page } = app;
    await page.waitForSelector('.home');
    await page.waitForFunction(() => document.querySelector('.home .note')?.textContent === '3.0 of 50 GB used this month');
    assert.equal(await app.text('.state-text'), 'Not protected');
    assert.deepEqual(await lineLabels(page), ['You', 'Automatic', 'Frankfurt, DE', 'The web']);
    assert.equal(await page.locator('.home-line .line.off').count(), 1);
    assert.equal(await app.text('.home-foot .main'), 'Connect');
    await snap(app, 'home-disconnected');

    await page.click('.home-foot .main');
    assert.deepEqual(await app.calls('connect'), [{}]);
    await app.emit('velmora:status', { state: 'connecting' });
    await page.waitForSelector('.home-line .line.laying');
    assert.equal(await app.text('.state-text'), 'Connecting…');
    assert.ok(await page.locator('.home-foot .main').isDisabled());
    assert.equal((await lineLabels(page))[1], 'Finding a way in…');
    await snap(app, 'home-connecting');

    // Connected an hour ago; the route becomes live on the second look.
    const at = await app.pause();
    await app.set('connection_info', { value: { ...INFO, live: false } });
    await app.emit('velmora:status', connected(at - 3_723_000));
    await page.clock.runFor(100);
    assert.equal(await page.locator('.home-line .line.laying').count(), 1);
    await app.set('connection_info', { value: INFO });
    await app.set('traffic', { value: { downBps: 150_000, upBps: 9_000 } });
    await page.clock.runFor(1_000);
    await page.waitForSelector('.home-line .line.live');
    assert.equal(await app.text('.state-text'), 'Protected');
    assert.equal(await app.text('.clock'), '01:02:04');
    assert.deepEqual(await lineLabels(page), ['You', 'Direct, port 443', 'Frankfurt, DE', 'The web']);
    assert.deepEqual(await page.locator('.home-line .stop-figure').allInnerTexts(), ['38 ms', '150 KB/s']);
    assert.equal(await page.locator('.traffic span').count(), 5);
    assert.equal(await app.text('.home-foot .main'), 'Disconnect');

    await app.set('traffic', { value: { downBps: 1_500_000, upBps: 9_000 } });
    await page.clock.runFor(1_000);
    assert.equal(await app.text('.clock'), '01:02:05');
    assert.deepEqual(await page.locator('.home-line .stop-figure').allInnerTexts(), ['38 ms', '1.5 MB/s']);
    assert.equal(await page.locator('.traffic span').count(), 7);
    await snap(app, 'home-connected');

    // A minimised window stops the clock and the traffic poll until it is shown again.
    const polls = (await app.calls('traffic')).length;
    await page.click('.controls button[aria-label="Minimise"]');
    await page.clock.runFor(3_000);
    assert.equal(await app.text('.clock'), '01:02:05');
    assert.equal((await app.calls('traffic')).length, polls);
    assert.deepEqual(await app.calls('window.minimize'), [{}]);
    await app.emit('velmora:shown', true);
    await page.clock.runFor(1_100);
    assert.equal(await app.text('.clock'), '01:02:09');
    assert.ok((await app.calls('traffic')).length > polls);

    await page.click('.home-foot .main');
    assert.deepEqual(await app.calls('disconnect'), [{}]);
    await app.close();
  });

  it('asks for the connection info at most four times after connecting, until it is live', async () => {
    const app = await openApp(suite);
    const { page } = app;
    await page.waitForSelector('.home');
    await app.pause();
    // The app frame and the home screen each follow the connection on their own.
    assert.equal((await app.calls('connection_info')).length, 2);
    await app.emit('velmora:status', connected(NOW));
    await page.clock.runFor(10_000);
    assert.equal((await app.calls('connection_info')).length, 2 + 2 * 4);
    assert.equal(await page.locator('.home-line .line.laying').count(), 1);
    await app.close();
  });

  it('keeps counting hours past a day', async () => {
    const app = await openApp(suite, { replies: { connection_info: { value: INFO } } });
    const { page } = app;
    await page.clock.pauseAt(NOW + 90_000_000);
    await app.emit('velmora:status', connected(NOW));
    await page.clock.runFor(1_000);
    assert.equal(await app.text('.clock'), '25:00:01');
    await app.close();
  });

  it('offers "Try again" and the network test after a blocking failure', async () => {
    const app = await openApp(suite, {
      replies: { status: { value: { state: 'error', detail: `Error: ${NATIVE.Network}timed out` } } },
    });
    const { page } = app;
    await page.waitForSelector('.home-line .line.blocked');
    assert.equal(await app.text('.state-text'), "Couldn't connect");
    assert.equal(await app.text('.home .note.bad'), "Couldn't get through to the server from this network.");
    assert.equal((await lineLabels(page))[1], 'Blocked here');
    assert.equal(await page.locator('.block-bar').count(), 1);
    assert.deepEqual(await page.locator('.home-foot .btn').allInnerTexts(), ['Test this network', 'Try again']);
    await snap(app, 'home-error-blocked');
    await page.click('.home-foot .main');
    assert.deepEqual(await app.calls('connect'), [{}]);
    await page.click('.home-foot .btn.quiet');
    await page.waitForSelector('.screen-head');
    assert.equal(await app.text('.back'), 'Connect');
    assert.equal(await page.getAttribute('.nav-tab[aria-current="page"]', 'class'), 'nav-tab current');
    assert.equal(await app.text('.nav-tab[aria-current="page"]'), 'Connect');
    await app.close();
  });

  it('explains other failures in the UI language', async () => {
    const app = await openApp(suite, {
      replies: { status: { value: { state: 'error', detail: NATIVE.NoRouteOfKind } } },
      storage: { 'velmora-lang': 'ru' },
    });
    const { page } = app;
    await page.waitForSelector('.home .note.bad');
    assert.match(await app.text('.home .note.bad'), /^Ни к одному из ваших серверов/);
    assert.equal(await app.text('.state-text'), 'Не удалось подключиться');
    assert.deepEqual(await page.locator('.home-foot .btn').allInnerTexts(), ['Повторить']);
    assert.equal(await page.locator('.home-line .line.off').count(), 1);
    await snap(app, 'home-error-ru');
    await app.close();
  });

  it('signs out when a connect is refused for want of a key, and only then', async () => {
    for (const [name, stored, screen] of [
      ['the key is gone', { value: false }, '.signin'],
      ['the store cannot be read', { error: `${NATIVE.Credentials}locked` }, '.signin'],
      ['a key is stored again', { value: true }, '.home'],
    ]) {
      const app = await openApp(suite, { replies: { connect: { error: NATIVE.NotSignedIn } } });
      const { page } = app;
      await page.waitForSelector('.home');
      await app.set('signed_in', stored);
      await page.click('.home-foot .main');
      // The native side tells the refusal whichever road the connect came by.
      await app.emit('velmora:connect-refused', NATIVE.NotSignedIn);
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'signed_in').length === 2);
      await app.settle();
      assert.equal(await page.locator(screen).count(), 1, name);
      if (screen === '.signin') assert.equal(await page.locator('.field-error, .signin-notice').count(), 0, name);
      if (screen === '.home') assert.equal(await page.locator('.home .note.bad').count(), 0, name);
      await app.close();
    }
  });

  it('follows the stored key whenever the window is shown', async () => {
    for (const [name, shown, stored, screen] of [
      ['shown with the key gone', true, { value: false }, '.signin'],
      ['shown with a key stored', true, { value: true }, '.home'],
      ['shown with the store unreadable', true, { error: `${NATIVE.Credentials}locked` }, '.home'],
      ['hidden to the tray', false, { value: false }, '.home'],
    ]) {
      const app = await openApp(suite);
      const { page } = app;
      await page.waitForSelector('.home');
      await app.set('signed_in', stored);
      await app.emit('velmora:shown', shown);
      await app.settle();
      assert.equal((await app.calls('signed_in')).length, shown ? 2 : 1, name);
      assert.equal(await page.locator(screen).count(), 1, name);
      if (screen === '.signin') assert.equal(await page.locator('.field-error, .signin-notice').count(), 0, name);
      await app.close();
    }
  });

  it('says why a connect was refused before it started, until the status moves on', async () => {
    const refusal = `${NATIVE.Credentials}the stored key could not be read`;
    const app = await openApp(suite, { replies: { connect: { error: refusal } } });
    const { page } = app;
    await page.waitForSelector('.home');
    // From the window's Connect: the answer is left to the event.
    await page.click('.home-foot .main');
    await app.emit('velmora:connect-refused', refusal);
    await page.waitForSelector('.home .note.bad');
    assert.equal(await app.text('.home .note.bad'), refusal);
    assert.equal(await app.text('.state-text'), 'Not protected');
    await snap(app, 'home-connect-refused');

    // From the tray, over the error of the last connect; gone once a connect starts.
    await app.emit('velmora:status', { state: 'error', detail: NATIVE.NoRouteOfKind });
    await page.waitForFunction((text) => document.querySelector('.home .note.bad')?.textContent === text, NATIVE.NoRouteOfKind);
    await app.emit('velmora:connect-refused', refusal);
    await page.waitForFunction((text) => document.querySelector('.home .note.bad')?.textContent === text, refusal);
    await app.emit('velmora:status', { state: 'connecting' });
    await app.emit('velmora:status', { state: 'disconnected' });
    await app.settle();
    assert.equal(await page.locator('.home .note.bad').count(), 0);

    // Not while connected: the session is there.
    await app.emit('velmora:status', connected(NOW));
    await app.emit('velmora:connect-refused', NATIVE.Busy);
    await app.settle();
    assert.equal(await page.locator('.home .note.bad').count(), 0);
    await app.close();
  });

  it('says why a disconnect could not put the network back, whichever road it came by, until the next connect starts', async () => {
    const reason = 'io: Too many levels of symbolic links (os error 40)';
    const said = `Disconnected, but your network settings couldn't be put back: ${reason}`;
    const app = await openApp(suite, { replies: { status: { value: connected(NOW) } } });
    const { page } = app;
    const failedDisconnect = async () => {
      await app.emit('velmora:disconnect-failed', reason);
      await app.emit('velmora:status', { state: 'disconnected' });
      await page.waitForSelector('.home .note.bad');
    };
    await page.waitForFunction(() => document.querySelector('.home-foot .main')?.textContent === 'Disconnect');
    // The window's Disconnect: told by the native side as every other road.
    await page.click('.home-foot .main');
    assert.deepEqual(await app.calls('disconnect'), [{}]);
    await failedDisconnect();
    assert.equal(await app.text('.state-text'), 'Not protected');
    assert.equal(await app.text('.home .note.bad'), said);
    assert.equal(await app.text('.home-foot .main'), 'Connect');
    await snap(app, 'home-disconnect-failed');

    // It stays over a change of tab, and goes once the window's Connect starts one.
    await page.click('.nav-tab >> nth=1');
    await page.click('.nav-tab >> nth=0');
    await page.waitForSelector('.home .note.bad');
    await page.click('.home-foot .main');
    await page.waitForFunction(() => !document.querySelector('.home .note.bad'));

    // The tray's Disconnect, then the tray's Connect: the next good disconnect does not bring it back.
    await app.emit('velmora:status', connected(NOW));
    await failedDisconnect();
    await app.emit('velmora:status', { state: 'connecting' });
    await app.emit('velmora:status', connected(NOW));
    await app.emit('velmora:status', { state: 'disconnected' });
    await app.settle();
    assert.equal(await app.text('.state-text'), 'Not protected');
    assert.equal(await page.locator('.home .note.bad').count(), 0);
    await app.close();
  });

  it('says it in the window\'s language, the mapped error after it', async () => {
    const app = await openApp(suite, { replies: { get_prefs: { value: { language: 'ru' } } } });
    const { page } = app;
    await page.waitForSelector('.home');
    await app.emit('velmora:disconnect-failed', `Error: ${NATIVE.PanelUnreachable}`);
    await app.emit('velmora:status', { state: 'disconnected' });
    await page.waitForSelector('.home .note.bad');
    const line = await app.text('.home .note.bad');
    assert.match(line, /^Отключено, но сетевые настройки вернуть не удалось: /);
    assert.ok(!line.includes(NATIVE.PanelUnreachable), line);
    await snap(app, 'home-disconnect-failed-ru');
    await app.close();
  });

  it('leaves a failed disconnect or a refused connect of the last account behind at the next sign-in', async () => {
    const reason = 'io: Too many levels of symbolic links (os error 40)';
    const refusal = `${NATIVE.Credentials}the stored key could not be read`;
    // The failure told before the sign-out (a Disconnect that failed earlier, a Connect refused), or by
    // the sign-out's own disconnect and arriving after its answer.
    for (const [name, event, payload, after] of [
      ['a failed disconnect told before the sign-out', 'velmora:disconnect-failed', reason, false],
      ['a failed disconnect told after the sign-out answered', 'velmora:disconnect-failed', reason, true],
      ['a connect refused before the sign-out', 'velmora:connect-refused', refusal, false],
    ]) {
      const app = await openApp(suite, { replies: { sign_out: { value: null } } });
      const { page } = app;
      await page.waitForSelector('.home');
      if (!after) {
        await app.emit(event, payload);
        // A refusal sends no status; a failed disconnect comes before its disconnected status.
        if (event === 'velmora:disconnect-failed') await app.emit('velmora:status', { state: 'disconnected' });
        await page.waitForSelector('.home .note.bad');
      }
      await page.click('.nav-tab >> nth=2');
      await page.click('.sign-out');
      await page.waitForSelector('.signin');
      if (after) await app.emit(event, payload);
      await page.fill('#access-key', 'abc123');
      await page.click('.signin-submit');
      await page.waitForSelector('.home');
      await app.settle();
      assert.equal(await app.text('.state-text'), 'Not protected', name);
      assert.equal(await page.locator('.home .note.bad').count(), 0, name);
      await app.close();
    }
  });

  it('tells a told failure on whatever screen the window shows, keeping what the user was editing', async () => {
    const reason = 'io: Too many levels of symbolic links (os error 40)';
    const said = `Disconnected, but your network settings couldn't be put back: ${reason}`;
    const refusal = `${NATIVE.Credentials}the stored key could not be read`;
    const editing = '.edit-line [data-node="ads"]';
    for (const [name, open, shown] of [
      ['settings', (page) => page.click('.nav-tab >> nth=2'), '.settings'],
      ['account', (page) => page.click('.nav-tab >> nth=1'), '.account'],
      ['the route view', (page) => page.click('.line-link'), '.route-view:not(.editing) .route-line'],
      [
        'the route editor with a draft',
        async (page) => {
          await page.click('.line-link');
          await page.click('.route-edit');
          await page.click('.chip >> text=Ad blocking');
          await page.waitForSelector(editing);
        },
        editing,
      ],
      ['the network test', (page) => page.click('.nav-tab >> nth=2').then(() => page.click('.settings .row.link:has-text("Test this network")')), '.nettest'],
    ]) {
      const app = await openApp(suite, {
        replies: {
          get_split: { value: { mode: 'off', sites: [], apps: [], appsSupported: true, rejected: [] } },
          list_apps: { value: [] },
        },
      });
      const { page } = app;
      await page.waitForSelector('.home');
      await open(page);
      await page.waitForSelector(shown);
      assert.equal(await page.locator('.failure-banner').count(), 0, name);

      // The tray's Disconnect with the window left there: told at once, the screen kept as it was.
      await app.emit('velmora:disconnect-failed', reason);
      await app.emit('velmora:status', { state: 'disconnected' });
      await page.waitForSelector('.failure-banner');
      assert.equal(await app.text('.failure-banner'), said, name);
      assert.equal(await page.getAttribute('.failure-banner', 'role'), 'alert', name);
      assert.equal(await page.locator(shown).count(), 1, name);
      if (name === 'settings') await snap(app, 'settings-disconnect-failed');

      // Gone as the next connect starts, as on the home screen; a refused connect is told the same way.
      await app.emit('velmora:status', { state: 'connecting' });
      await page.waitForSelector('.failure-banner', { state: 'detached' });
      await app.emit('velmora:status', { state: 'disconnected' });
      await app.emit('velmora:connect-refused', refusal);
      await page.waitForFunction((text) => document.querySelector('.failure-banner')?.textContent === text, refusal);
      assert.equal(await page.locator(shown).count(), 1, name);
      await app.emit('velmora:status', { state: 'connecting' });
      await page.waitForSelector('.failure-banner', { state: 'detached' });
      await app.close();
    }
  });

  it('says what start-up could not switch off, whenever it ended', async () => {
    const reason = 'io: Too many levels of symbolic links (os error 40)';
    const home = `Disconnected, but your network settings couldn't be put back: ${reason}`;
    const signIn = `Signed out, but your network settings couldn't be put back: ${reason}`;
    for (const [name, signedIn, told, line] of [
      ['signed in, ended before the page listened', true, 'asked', home],
      ['signed in, ended after', true, 'event', home],
      ['signed out, ended before the page listened', false, 'asked', signIn],
      ['signed out, ended after', false, 'event', signIn],
    ]) {
      const app = await openApp(suite, {
        replies: { signed_in: { value: signedIn }, restore_failure: { value: told === 'asked' ? reason : null } },
      });
      const { page } = app;
      await page.waitForSelector(signedIn ? '.home' : '.signin');
      if (told === 'event') await app.emit('velmora:disconnect-failed', reason);
      const where = signedIn ? '.home .note.bad' : '.signin-notice';
      await page.waitForSelector(where);
      assert.equal(await app.text(where), line, name);
      assert.equal((await app.calls('restore_failure')).length, 1, name);
      await app.close();
    }

    // An answer that comes after a connect started tells nothing: that connect took the session over.
    const app = await openApp(suite, { hold: ['restore_failure'] });
    const { page } = app;
    await page.waitForSelector('.home');
    await app.emit('velmora:status', { state: 'connecting' });
    await app.emit('velmora:status', { state: 'disconnected' });
    await app.release('restore_failure', { value: reason });
    await app.settle();
    assert.equal(await page.locator('.home .note.bad').count(), 0);
    await app.close();
  });

  it('shows the kill switch holding traffic while reconnecting', async () => {
    const running = { ...INFO.running, tunMode: true, killSwitch: true };
    const app = await openApp(suite, {
      replies: {
        status: { value: { state: 'reconnecting', detail: { attempt: 2 } } },
        connection_info: { value: { ...IDLE_INFO, running } },
      },
    });
    const { page } = app;
    await page.waitForSelector('.home-line .line.dropped');
    await page.waitForSelector('.home .note.warn');
    assert.equal(await app.text('.state-text'), 'Reconnecting…');
    assert.equal(await app.text('.home .note.warn'), "The kill switch is holding your traffic until it's back");
    assert.equal(await page.locator('.home-line .stop-mark.warn').count(), 1);
    assert.equal(await page.locator('.home-line .rail.warn').count(), 2);
    assert.equal(await app.text('.home-foot .main'), 'Disconnect');
    assert.match(await page.getAttribute('.home-foot .main', 'class'), /quiet/);
    await snap(app, 'home-reconnecting');
    await page.click('.home-foot .main');
    assert.deepEqual(await app.calls('disconnect'), [{}]);
    await app.close();
  });

  it('draws a chain route with its exit and a hybrid route with two rails', async () => {
    const app = await openApp(suite, {
      replies: {
        status: { value: connected(NOW) },
        connection_info: { value: { ...INFO, routeKind: 'chain', exit: 'Helsinki, FI', running: { ...INFO.running, routeVia: 'chain' } } },
      },
    });
    const { page } = app;
    await page.waitForSelector('.home-line .line.live');
    await page.waitForFunction(() => document.querySelectorAll('.home-line .stop').length === 5);
    assert.deepEqual(await lineLabels(page), ['You', 'Hybridised stealth', 'Frankfurt, DE', 'Helsinki, FI', 'The web']);
    assert.equal(await page.locator('.home-line .rail.cased').count(), 2);
    await snap(app, 'home-connected-chain');
    await app.set('connection_info', { value: { ...INFO, routeKind: 'hybrid', hybridRail: 'hysteria' } });
    await page.evaluate(() => window.dispatchEvent(new Event('velmora-refresh-info')));
    await page.waitForSelector('.home-line .rail.two.on-hysteria');
    await snap(app, 'home-connected-hybrid');
    await app.close();
  });

  it('reminds of the plan, then of troubleshooting mode', async () => {
    const tomorrow = new Date(NOW + 86_400_000).getTime() / 1000;
    const app = await openApp(suite, {
      replies: {
        account: { value: { username: 'u', status: 'active', used_traffic: 0, data_limit: null, expire: tomorrow } },
        get_prefs: { value: { debug: true, routeVia: 'cdn' } },
      },
    });
    const { page } = app;
    await page.waitForSelector('.attention');
    assert.equal(await app.text('.attention-t'), 'Your plan ends tomorrow');
    assert.equal((await lineLabels(page))[1], 'Cloudflare');
    await snap(app, 'home-plan-warning');
    await page.click('.attention .pill');
    assert.deepEqual(await app.calls('open_site'), [{ page: 'buy' }]);

    await app.set('account', { value: { username: 'u', status: 'active', used_traffic: 0, data_limit: null, expire: 0 } });
    await app.emit('velmora:status', { state: 'connecting' });
    await app.emit('velmora:status', { state: 'disconnected' });
    await page.waitForFunction(() => document.querySelector('.attention-t')?.textContent === 'Troubleshooting mode is on');
    await page.click('.attention .pill');
    assert.deepEqual(await app.calls('show_terminal'), [{ on: true }]);
    await app.close();
  });
});
