import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { NATIVE, NET_REPORT, NET_WAYS, netResult, openApp, snap, startSuite } from './support.mjs';

const BLOCKED = netResult('blocked', ['no_data', 'no_tls', 'no_tcp', 'no_tcp']);
const SUPPORT = 'support@velmora.app';

/** Opens the test from the home screen after a connection that could not get through. */
async function openFromHome(suite, { replies = {}, lang = 'en', ...options } = {}) {
  const app = await openApp(suite, {
    replies: { status: { value: { state: 'error', detail: 'network error: timed out' } }, ...replies },
    storage: { 'velmora-lang': lang },
    ...options,
  });
  await app.page.waitForSelector('.home-foot .btn.quiet');
  await app.page.click('.home-foot .btn.quiet');
  await app.page.waitForSelector('.nettest');
  return app;
}

async function openSignedOut(suite, replies = {}) {
  const app = await openApp(suite, { replies: { signed_in: { value: false }, ...replies } });
  await app.page.click('.signin-test');
  await app.page.waitForSelector('.nettest');
  return app;
}

const verdict = (page) => page.locator('.nt-verdict').evaluate((el) => ({ text: el.textContent, tone: [...el.classList].slice(1) }));
const waitVerdict = (page, text) => page.waitForFunction((want) => document.querySelector('.nt-verdict')?.textContent === want, text);
const notes = (page) => page.locator('.nt-status .note').allInnerTexts();

/** Runs the test again with the next reply of `network_test`, and waits for its verdict. */
async function again(app, reply, text) {
  await app.set('network_test', reply);
  await app.page.click('.nt-more-pills .pill >> nth=-1');
  await waitVerdict(app.page, text);
}

const VERDICTS = {
  en: {
    works: 'velmora works on this network.',
    cdn_only: 'It works here, but only through Cloudflare.',
    blocked: "velmora can't get through on this network right now.",
    busy: 'The test service is busy. Try again in a few minutes.',
    uncertain: "velmora can't get through, or the test service is down. Try again later.",
    unavailable: "The network test isn't available in this version of velmora.",
    inUse: "Disconnect first: the test can't run while velmora is connected or connecting.",
    notes: { cdn_only: 'It works, a little slower.', blocked: "This network blocks the server's address." },
  },
  zh: {
    works: 'velmora 可以在此网络上使用。',
    cdn_only: '在此网络上可以使用，但只能通过 Cloudflare。',
    blocked: 'velmora 目前无法在此网络上连通。',
    busy: '测试服务正忙。请几分钟后再试。',
    uncertain: 'velmora 无法连通，或测试服务已停止。请稍后再试。',
    unavailable: '此版本的 velmora 无法使用网络测试。',
    inUse: '请先断开连接：velmora 正在连接或已连接时无法运行测试。',
    notes: { cdn_only: '可以使用，速度稍慢。', blocked: '此网络封锁了服务器的地址。' },
  },
  ru: {
    works: 'velmora работает в этой сети.',
    cdn_only: 'Здесь работает, но только через Cloudflare.',
    blocked: 'velmora сейчас не может подключиться в этой сети.',
    busy: 'Сервис проверки занят. Попробуйте через несколько минут.',
    uncertain: 'velmora не может подключиться, или сервис проверки недоступен. Попробуйте позже.',
    unavailable: 'В этой версии velmora проверка сети недоступна.',
    inUse: 'Сначала отключитесь: тест не запускается, пока velmora подключён или подключается.',
    notes: { cdn_only: 'Работает, но чуть медленнее.', blocked: 'Эта сеть блокирует адрес сервера.' },
  },
};

/** Each verdict: the reply that brings it, its tone, whether it draws tracks and offers the report. */
const CASES = [
  ['works', { value: netResult('works') }, ['ok'], true, true],
  ['cdn_only', { value: netResult('cdn_only', ['no_tcp', 'no_tls', 'passed', 'no_tcp']) }, ['ok'], true, true],
  ['blocked', { value: netResult('blocked', ['no_tcp', 'no_tcp', 'no_tls', 'no_data']) }, ['bad'], true, true],
  ['busy', { value: netResult('busy', ['no_tcp', 'no_tcp', 'no_tcp', 'no_tcp']) }, [], true, true],
  ['uncertain', { value: { ...netResult('uncertain'), routes: [] } }, [], false, true],
  ['unavailable', { error: `${NATIVE.Internal}network test not available` }, [], false, false],
  ['inUse', { error: NATIVE.Busy }, [], false, false],
  ['uncertain', { error: `${NATIVE.CoreStart}exit status 23` }, [], false, false],
];

const SEND_NOTES = {
  en: {
    sent: 'Sent. Thank you.',
    kept: `Couldn't send it just now. It'll be sent next time velmora opens. You can also copy the report and email it to ${SUPPORT}.`,
    notSent: `The report couldn't be sent. You can copy it and email it to ${SUPPORT}.`,
  },
  zh: {
    sent: '已发送，谢谢。',
    kept: `暂时无法发送。下次打开 velmora 时会自动发送。你也可以复制报告并发送邮件至 ${SUPPORT}。`,
    notSent: `无法发送报告。你可以复制报告并发送邮件至 ${SUPPORT}。`,
  },
  ru: {
    sent: 'Отправлено. Спасибо.',
    kept: `Сейчас отправить не удалось. Отчёт уйдёт при следующем запуске velmora. Можно также скопировать отчёт и отправить его на ${SUPPORT}.`,
    notSent: `Отчёт не удалось отправить. Можно скопировать его и отправить на ${SUPPORT}.`,
  },
};

/** The stop control while running, the verdict after it, and the run-again pill. */
const STOP = {
  en: ['Stop the test', 'The test was stopped.', 'Test again'],
  zh: ['停止测试', '测试已停止。', '再测一次'],
  ru: ['Остановить проверку', 'Проверка остановлена.', 'Проверить снова'],
};

describe('network test screen', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('while running, draws a track per server and counts the seconds', async () => {
    const app = await openFromHome(suite, { hold: ['network_test'] });
    const { page } = app;
    await page.waitForSelector('.tracks.pending .track');
    assert.deepEqual(await verdict(page), { text: 'Testing this network…', tone: [] });
    assert.deepEqual(await notes(page), ['Trying each route. This takes about 10 to 20 seconds.']);
    assert.deepEqual(await page.locator('.tracks.pending .track-name').allInnerTexts(), [
      'Direct, port 443',
      'Direct, port 8443',
      'Cloudflare',
      'Hysteria',
    ]);
    assert.deepEqual(
      await page.locator('.tracks.pending .track').evaluateAll((els) => els.map((el) => el.style.getPropertyValue('--c'))),
      ['var(--line-443)', 'var(--line-8443)', 'var(--line-cdn)', 'var(--line-hy)'],
    );
    assert.equal(await page.locator('.tracks.pending .train').count(), 4);
    // The seconds are counted on the page's clock, stopped here and run by hand.
    await app.pause();
    const before = Number.parseInt(await app.text('.nt-elapsed'), 10);
    await page.clock.runFor(3000);
    assert.equal(await app.text('.nt-elapsed'), `${before + 3} s`);
    await page.clock.resume();
    await snap(app, 'nettest-running');

    await app.release('network_test', { value: BLOCKED });
    await waitVerdict(page, VERDICTS.en.blocked);
    assert.equal(await page.locator('.nt-elapsed').count(), 0);
    assert.deepEqual(await app.calls('network_test_ways'), [{}]);
    assert.deepEqual(await app.calls('network_report_text'), [{}]);

    // A new run starts from 0 s; the servers are not asked for again.
    await app.hold('network_test');
    await app.pause();
    await page.click('.nt-more-pills .pill >> nth=-1');
    await page.clock.runFor(100);
    assert.equal(await app.text('.nt-elapsed'), '0 s');
    assert.equal((await app.calls('network_test')).length, 2);
    assert.deepEqual(await app.calls('network_test_ways'), [{}]);
    await app.close();
  });

  it('lays a generic line while running when the servers cannot be listed', async () => {
    const app = await openFromHome(suite, { hold: ['network_test'], replies: { network_test_ways: { error: `${NATIVE.Internal}network test not available` } } });
    const { page } = app;
    await page.waitForSelector('.track-line.laying');
    assert.equal(await page.locator('.tracks').count(), 0);
    await app.close();
  });

  for (const lang of ['en', 'zh', 'ru']) {
    it(`says each verdict in ${lang}`, async () => {
      const texts = VERDICTS[lang];
      const app = await openFromHome(suite, { lang });
      const { page } = app;
      await waitVerdict(page, texts.works);
      for (const [outcome, reply, tone, tracks, reports] of CASES) {
        await again(app, reply, texts[outcome]);
        const name = `${outcome} from ${JSON.stringify(reply).slice(0, 40)}`;
        assert.deepEqual((await verdict(page)).tone, tone, name);
        assert.deepEqual(await notes(page), texts.notes[outcome] ? [texts.notes[outcome]] : [], name);
        assert.equal(await page.locator('.nt-ways-h').count(), tracks ? 1 : 0, name);
        assert.equal(await page.locator('.nt-send').count(), reports ? 1 : 0, name);
        assert.equal(await page.locator('.nt-more .textlink').count(), reports ? 1 : 0, name);
        assert.equal(await page.locator('.nt-more-pills .pill').count(), reports ? 2 : 1, name);
      }
      await app.close();
    });
  }

  it('shows how far each server got, one track per server', async () => {
    const app = await openFromHome(suite, {
      replies: {
        network_test: { value: BLOCKED },
        network_test_ways: { value: [...NET_WAYS, { route: 'Hysteria, port 8443', route_index: 4 }] },
      },
    });
    const { page } = app;
    await waitVerdict(page, VERDICTS.en.blocked);
    // Vision was cut off plain and stopped later with a split hello: the track shows the later stage.
    assert.deepEqual(await notes(page), ["This network blocks the server's address."]);
    assert.equal(await app.text('.nt-ways-h'), 'Ways in tried');
    const tracks = await page.locator('.tracks .track').evaluateAll((els) =>
      els.map((el) => ({
        name: el.querySelector('.track-name').textContent,
        stage: el.querySelector('.track-stage').textContent,
        passed: el.classList.contains('passed'),
        reach: el.style.getPropertyValue('--reach'),
        block: el.querySelectorAll('.tl-block').length,
      })),
    );
    assert.deepEqual(tracks, [
      { name: 'Direct, port 443', stage: 'Traffic stopped', passed: false, reach: '0.75', block: 1 },
      { name: 'Direct, port 8443', stage: 'Secure connection cut off', passed: false, reach: '0.45', block: 1 },
      { name: 'Cloudflare', stage: 'Address blocked', passed: false, reach: '0.2', block: 1 },
      { name: 'Hysteria', stage: 'Address blocked', passed: false, reach: '0.2', block: 1 },
    ]);
    await snap(app, 'nettest-blocked');

    // Two Hysteria servers: neither keeps the shared name.
    await again(app, { value: { ...BLOCKED, outcome: 'works', routes: [...BLOCKED.routes, { ...BLOCKED.routes[3], route: 'Hysteria, port 8443', route_index: 4, stage: 'passed' }] } }, VERDICTS.en.works);
    assert.deepEqual(await page.locator('.tracks .track-name').allInnerTexts(), [
      'Direct, port 443',
      'Direct, port 8443',
      'Cloudflare',
      'Hysteria, port 443',
      'Hysteria, port 8443',
    ]);
    assert.deepEqual(
      await page.locator('.tracks .track').evaluateAll((els) => els.map((el) => [el.classList.contains('passed'), el.style.getPropertyValue('--c')])).then((l) => l.slice(3)),
      [
        [false, 'var(--line-hy)'],
        [true, 'var(--line-hy)'],
      ],
    );
    assert.equal(await app.text('.track.passed .track-stage'), 'Gets through');
    await app.close();
  });

  it('opens the report as plain text and copies it', async () => {
    const app = await openFromHome(suite, { replies: { network_test: { value: BLOCKED } } });
    const { page } = app;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await waitVerdict(page, VERDICTS.en.blocked);
    assert.equal(await app.text('.nt-more .textlink'), "What's in the report?");
    assert.equal(await page.getAttribute('.nt-more .textlink', 'aria-expanded'), 'false');
    assert.equal(await page.locator('.nt-report').count(), 0);

    await page.click('.nt-more .textlink');
    await page.waitForSelector('.nt-report');
    assert.equal(await page.evaluate(() => document.querySelector('.nt-report').textContent), NET_REPORT);
    assert.equal(await page.locator('.nt-report *').count(), 0);
    assert.equal(await page.evaluate(() => window.__injected ?? false), false);
    assert.equal(await page.getAttribute('.nt-report', 'tabindex'), '0');
    assert.equal(await app.text('.nt-report-block .note'), 'Sites, addresses and keys are taken out before the report leaves this computer.');
    assert.equal(await app.text('.nt-more .textlink'), 'Hide the report');
    assert.equal(await page.getAttribute('.nt-more .textlink', 'aria-expanded'), 'true');
    await snap(app, 'nettest-report');

    const copy = page.locator('.nt-more-pills .pill').first();
    assert.equal(await copy.innerText(), 'Copy report');
    await copy.click();
    await page.waitForFunction(() => document.querySelector('.nt-more-pills .pill').textContent === 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), NET_REPORT);

    await page.click('.nt-more .textlink');
    assert.equal(await page.locator('.nt-report').count(), 0);

    // Another run closes the report and forgets the copy.
    await page.click('.nettest .textlink');
    await page.waitForSelector('.nt-report');
    await again(app, { value: netResult('works') }, VERDICTS.en.works);
    assert.equal(await page.locator('.nt-report').count(), 0);
    assert.equal(await copy.innerText(), 'Copy report');
    await app.close();
  });

  it('without a report shows the verdict and tracks but nothing to send, copy or read', async () => {
    const app = await openFromHome(suite, { replies: { network_test: { value: BLOCKED }, network_report_text: { error: 'internal: no network test has run' } } });
    const { page } = app;
    await waitVerdict(page, VERDICTS.en.blocked);
    assert.equal(await page.locator('.tracks .track').count(), 4);
    assert.equal(await page.locator('.btn-row').count(), 0);
    assert.equal(await page.locator('.nt-more .textlink').count(), 0);
    assert.deepEqual(await page.locator('.nt-more-pills .pill').allInnerTexts(), ['Test again']);
    await app.close();
  });

  for (const lang of ['en', 'zh', 'ru']) {
    it(`sends the report and says what became of it, in ${lang}`, async () => {
      const texts = SEND_NOTES[lang];
      const app = await openFromHome(suite, { lang, replies: { network_test: { value: BLOCKED } }, hold: ['send_report'] });
      const { page } = app;
      await waitVerdict(page, VERDICTS[lang].blocked);
      const send = page.locator('.nt-send');
      const idleLabel = await send.innerText();
      for (const [reply, outcome] of [
        [{ value: true }, 'sent'],
        [{ value: false }, 'kept'],
        [{ value: 'refused' }, 'notSent'],
        [{ value: 'not_kept' }, 'notSent'],
        [{ error: `${NATIVE.Internal}unknown path` }, 'notSent'],
      ]) {
        await app.hold('send_report');
        await send.click();
        assert.ok(await send.isDisabled(), outcome);
        assert.notEqual(await send.innerText(), idleLabel);
        assert.equal(await page.locator('.nt-send-note').count(), 0);
        await app.release('send_report', reply);
        await page.waitForSelector('.nt-send-note');
        assert.equal(await app.text('.nt-send-note'), texts[outcome], JSON.stringify(reply));
        assert.equal(await send.innerText(), idleLabel);
        assert.ok(await send.isDisabled(), outcome);
        if (lang === 'en') await snap(app, `nettest-${outcome}`);
        await again(app, { value: BLOCKED }, VERDICTS[lang].blocked);
        assert.ok(await send.isEnabled());
        assert.equal(await page.locator('.nt-send-note').count(), 0);
      }
      assert.deepEqual(await app.calls('send_report'), Array(5).fill({ text: NET_REPORT }));
      await app.close();
    });
  }

  for (const lang of ['en', 'zh', 'ru']) {
    it(`stops a running test and runs it again, in ${lang}`, async () => {
      const [stopLabel, stopped, againLabel] = STOP[lang];
      const app = await openFromHome(suite, { lang, hold: ['network_test'], replies: { network_test_cancel: { value: true } } });
      const { page } = app;
      await page.waitForSelector('.nt-stop');
      assert.equal(await app.text('.nt-stop'), stopLabel);
      await page.click('.nt-stop');
      await waitVerdict(page, stopped);
      assert.deepEqual(await app.calls('network_test_cancel'), [{}]);
      assert.deepEqual((await verdict(page)).tone, []);
      assert.equal(await page.locator('.nt-elapsed, .nt-stop, .tracks, .btn-row, .nt-more .textlink').count(), 0);
      assert.deepEqual(await page.locator('.nt-more-pills .pill').allInnerTexts(), [againLabel]);
      if (lang === 'en') await snap(app, 'nettest-stopped');

      // The stopped run's own answer comes later and changes nothing.
      await app.release('network_test', { error: `${NATIVE.Internal}network test cancelled` });
      await app.settle();
      assert.equal((await verdict(page)).text, stopped);
      assert.deepEqual(await app.calls('network_report_text'), []);

      await again(app, { value: BLOCKED }, VERDICTS[lang].blocked);
      assert.equal((await app.calls('network_test')).length, 2);
      assert.equal(await page.locator('.tracks .track').count(), 4);
      await app.close();
    });
  }

  it('drops the answer of a send that belonged to an earlier run', async () => {
    const app = await openFromHome(suite, { replies: { network_test: { value: BLOCKED } }, hold: ['send_report'] });
    const { page } = app;
    await waitVerdict(page, VERDICTS.en.blocked);
    await page.click('.nt-send');
    await again(app, { value: BLOCKED }, VERDICTS.en.blocked);
    await app.release('send_report', { value: true });
    await app.settle();
    assert.equal(await page.locator('.nt-send-note').count(), 0);
    assert.ok(await page.locator('.nt-send').isEnabled());
    await app.close();
  });

  it('drops the answer of a run the user left', async () => {
    const app = await openFromHome(suite, { hold: ['network_test'] });
    const { page } = app;
    await page.waitForSelector('.nt-elapsed');
    await page.click('.back');
    await page.waitForSelector('.home');
    await app.release('network_test', { value: BLOCKED });
    await app.settle();
    assert.deepEqual(await app.calls('network_report_text'), []);

    await page.click('.home-foot .btn.quiet');
    await waitVerdict(page, VERDICTS.en.works);
    assert.equal((await app.calls('network_test')).length, 2);
    assert.deepEqual(await app.calls('network_report_text'), [{}]);
    await app.close();
  });

  it('signed out on a network that works, offers a key first and the report second', async () => {
    const app = await openSignedOut(suite);
    const { page } = app;
    await waitVerdict(page, VERDICTS.en.works);
    assert.equal(await app.text('.back'), 'Sign in');
    assert.deepEqual(await page.locator('.btn-row .btn').evaluateAll((els) => els.map((el) => [el.textContent, el.className])), [
      ['Get an access key', 'btn main'],
      ['Send report', 'btn quiet nt-send'],
    ]);
    await snap(app, 'nettest-signed-out');
    await page.click('.btn-row .main');
    assert.deepEqual(await app.calls('open_site'), [{ page: 'buy' }]);

    // Where nothing gets through there is nothing to buy: sending the report comes first.
    await again(app, { value: BLOCKED }, VERDICTS.en.blocked);
    assert.deepEqual(await page.locator('.btn-row .btn').evaluateAll((els) => els.map((el) => el.className)), ['btn nt-send']);
    await page.click('.back');
    await page.waitForSelector('.signin');
    await app.close();
  });

  it('signed in, offers no key and sends as the main action', async () => {
    const app = await openFromHome(suite, { replies: { open_site: { error: 'shell: no browser' } } });
    const { page } = app;
    await waitVerdict(page, VERDICTS.en.works);
    assert.deepEqual(await page.locator('.btn-row .btn').evaluateAll((els) => els.map((el) => el.className)), ['btn nt-send']);
    await page.click('.back');
    await page.waitForSelector('.home');
    await app.close();
  });
});
