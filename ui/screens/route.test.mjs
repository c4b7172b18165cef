import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { INFO, NATIVE, NOW, openApp, snap, startSuite } from './support.mjs';

const connected = { state: 'connected', detail: { since: NOW, server: 'Frankfurt, DE', address: '203.0.113.5' } };
const PREFS = { language: 'en', debug: false, tunMode: false, routeMode: 'stealth', routeVia: 'auto', killSwitch: false, blockAds: false };
const SPLIT = { mode: 'off', sites: [], apps: [], appsSupported: true, rejected: [] };
const SETTERS = Object.fromEntries(
  ['set_tun_mode', 'set_kill_switch', 'set_route_via', 'set_route_mode', 'set_block_ads'].map((cmd) => [cmd, { value: null }]),
);
const RUNNING = INFO.running;

function routeReplies({ prefs = {}, split = {}, info = INFO, status = connected, ...rest } = {}) {
  return {
    status: { value: status },
    connection_info: { value: info },
    get_prefs: { value: { ...PREFS, ...prefs } },
    get_split: { value: { ...SPLIT, ...split } },
    set_split: { value: { ...SPLIT, ...split } },
    list_apps: { value: ['firefox', 'Telegram', 'steam'] },
    ...SETTERS,
    ...rest,
  };
}

async function openRoute(suite, options = {}, appOptions = {}) {
  const app = await openApp(suite, { replies: routeReplies(options), ...appOptions });
  await app.page.waitForSelector('.home');
  await app.page.click('.line-link');
  await app.page.waitForSelector('.route-view .route-line');
  return app;
}

async function openEditor(suite, options, appOptions) {
  const app = await openRoute(suite, options, appOptions);
  await app.page.click('.route-edit');
  await app.page.waitForSelector('.route-view.editing');
  return app;
}

const viewLabels = (page) => page.locator('.route-view .route-line > li').evaluateAll((rows) =>
  rows.map((li) => (li.querySelector('.line-tag, .stop-label')?.textContent ?? '').trim()),
);
const editLabels = (page) => page.locator('.edit-line > li').evaluateAll((rows) =>
  rows.map((li) => (li.querySelector('.line-tag, .stop-label')?.textContent ?? '').trim()),
);
const seconds = (clock) => clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
const chips = (page) => page.locator('.tray .chip').allInnerTexts();
const saveCalls = (app) =>
  app.page.evaluate(() => window.__fake.calls.filter((c) => /^set_(tun_mode|kill_switch|route_via|route_mode|block_ads|split|place)$/.test(c.cmd)));

async function dragBy(page, selector, dx, dy) {
  const box = await page.locator(selector).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 4 });
  await page.mouse.up();
}

async function dragTo(page, selector, target) {
  const from = await page.locator(selector).boundingBox();
  const to = await page.locator(target).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
  await page.mouse.up();
}

const KINDS = [
  {
    name: 'stealth',
    info: INFO,
    labels: ['Apps that use the system proxy', 'desk', 'Direct, port 443', 'Frankfurt, DE', 'The web'],
    rails: '.rail.solid',
    colour: '--line-443',
  },
  {
    name: 'cdn',
    info: { ...INFO, routeKind: 'cdn', viaCdn: true, running: { ...RUNNING, routeVia: 'cdn' } },
    labels: ['Apps that use the system proxy', 'desk', 'Cloudflare', 'Frankfurt, DE', 'The web'],
    rails: '.rail.solid',
    colour: '--line-cdn',
  },
  {
    name: 'hysteria',
    info: { ...INFO, routeKind: 'stealthHy', available: ['stealthHy'], running: { ...RUNNING, routeVia: 'stealthHy' } },
    labels: ['Apps that use the system proxy', 'desk', 'Scrambled Hysteria', 'Frankfurt, DE', 'The web'],
    rails: '.rail.cased',
    colour: '--line-hy',
  },
  {
    name: 'hybrid',
    info: { ...INFO, routeKind: 'hybrid', hybridRail: 'reality', available: ['hybrid'], running: { ...RUNNING, routeVia: 'hybrid' } },
    labels: ['Apps that use the system proxy', 'desk', 'Hybrid', 'Frankfurt, DE', 'The web'],
    rails: '.rail.two.on-reality',
    colour: '--line-hy',
  },
  {
    name: 'chain',
    info: { ...INFO, routeKind: 'chain', exit: 'Helsinki, FI', available: ['chain'], running: { ...RUNNING, routeVia: 'chain' } },
    labels: ['Apps that use the system proxy', 'desk', 'Hybridised stealth', 'Frankfurt, DE', 'Helsinki, FI', 'The web'],
    rails: '.rail.cased',
    colour: '--line-443',
  },
  {
    name: 'full-device',
    info: { ...INFO, running: { ...RUNNING, tunMode: true } },
    labels: ['Every app', 'desk', 'Direct, port 443', 'Frankfurt, DE', 'The web'],
    rails: '.rail.solid',
    colour: '--line-443',
  },
  {
    name: 'full-device-kill-switch',
    info: { ...INFO, running: { ...RUNNING, tunMode: true, killSwitch: true, blockAds: true } },
    labels: ['Every app', 'desk', 'Ad blocking', 'Kill switch', 'Direct, port 443', 'Frankfurt, DE', 'The web'],
    rails: '.rail.solid',
    colour: '--line-443',
    bar: true,
  },
];

describe('route view', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  for (const kind of KINDS) {
    it(`draws a live ${kind.name} route`, async () => {
      const app = await openRoute(suite, { info: kind.info, prefs: { tunMode: kind.info.running.tunMode, killSwitch: kind.info.running.killSwitch, blockAds: kind.info.running.blockAds, routeVia: kind.info.running.routeVia } });
      const { page } = app;
      await page.waitForSelector('.route-line.live');
      assert.deepEqual(await viewLabels(page), kind.labels);
      assert.ok((await page.locator(`.route-line ${kind.rails}`).count()) > 0);
      assert.match(await page.getAttribute('.route-line', 'style'), new RegExp(`--c: var\\(${kind.colour}\\)`));
      assert.equal(await page.locator('.route-line .stop-mark.bar.lit').count(), kind.bar ? 1 : 0);
      assert.equal(await app.text('.route-line .stop-figure >> nth=0'), '38 ms');
      await snap(app, `route-${kind.name}`);
      await app.close();
    });
  }

  it('previews stops switched on for the next connection, offers Cloudflare and counts the time connected', async () => {
    // The page's clock stops before the route opens, so the time shown does not depend on how long opening took.
    const app = await openApp(suite, { replies: routeReplies({ prefs: { blockAds: true }, split: { mode: 'exclude', sites: ['example.com'], apps: ['firefox', 'steam'] } }) });
    const { page } = app;
    const at = await app.pause();
    await page.click('.line-link');
    for (let i = 0; i < 100 && (await page.locator('.route-line.live').count()) === 0; i++) await page.clock.runFor(100);
    assert.deepEqual(await viewLabels(page), ['Apps that use the system proxy', 'desk', 'Ad blocking', 'Split tunneling', 'Direct, port 443', 'Frankfurt, DE', 'The web']);
    assert.deepEqual(await page.locator('.stop-detail.next').allInnerTexts(), ['From your next connection', 'From your next connection']);
    assert.equal(await page.locator('.route-line .branch').count(), 1);
    assert.equal(await app.text('.alt'), 'or Cloudflare');
    assert.equal(await page.getAttribute('.alt-stub', 'style'), '--c: var(--line-cdn);');
    const connectedFor = async () => seconds(await app.text('.route-line .stop-figure >> nth=1'));
    const shown = await connectedFor();
    const now = await page.evaluate(() => Date.now());
    assert.ok(shown >= Math.floor((at - NOW) / 1000) && shown <= Math.floor((now - NOW) / 1000), `${shown} s connected`);
    await page.clock.runFor(2_000);
    assert.equal(await connectedFor(), shown + 2);
    await snap(app, 'route-next-connection');
    await app.close();
  });

  it('draws the saved route without a connection, and leaves the editor shut when the settings cannot be read', async () => {
    const app = await openRoute(suite, { status: { state: 'disconnected' }, info: { ...INFO, live: false, running: null, routeKind: null }, prefs: { routeVia: 'cdn', killSwitch: true, tunMode: true } });
    const { page } = app;
    assert.deepEqual(await viewLabels(page), ['Every app', 'desk', 'Kill switch', 'Cloudflare', 'Frankfurt, DE', 'The web']);
    assert.equal(await page.locator('.route-line.live, .route-line .rail.solid').count(), 0);
    assert.equal(await app.text('.back'), 'Connect');
    await snap(app, 'route-saved');
    await app.close();

    const broken = await openApp(suite, { replies: routeReplies({ get_split: { error: 'settings: unreadable' } }) });
    await broken.page.click('.line-link');
    await broken.page.waitForSelector('.route-edit');
    await broken.settle();
    assert.equal(await broken.page.locator('.route-line').count(), 0);
    assert.ok(await broken.page.locator('.route-edit').isDisabled());
    await broken.close();
  });
});

describe('route editor', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('switches stops on from the tray and off by dragging and the keyboard, then saves in order', async () => {
    const app = await openEditor(suite);
    const { page } = app;
    assert.deepEqual(await editLabels(page), ['Apps that use the system proxy', 'desk', 'Automatic', 'Automatic', 'The web']);
    assert.equal(await app.text('.route-view.editing .note'), 'Drag a stop off the line to turn it off, or click it for its options. Changes apply from your next connection.');
    assert.deepEqual(await chips(page), ['Ad blocking', 'Split tunneling', 'Kill switch']);
    await snap(app, 'route-editor');

    // A drag of 4 px is a click: the stop goes on the line and takes the focus.
    await dragBy(page, '.chip >> text=Ad blocking', 4, 0);
    await page.waitForSelector('.edit-line [data-node="ads"]');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.node), 'ads');
    // A drag of 5 px that ends over the tray does nothing.
    await dragBy(page, '.chip >> text=Kill switch', 5, 0);
    assert.deepEqual(await chips(page), ['Split tunneling', 'Kill switch']);
    // Dragged onto the line, a chip goes on.
    await dragTo(page, '.chip >> text=Split tunneling', '.edit-line [data-node="wayin"]');
    await page.waitForSelector('.edit-line [data-node="split"]');
    assert.equal(await page.locator('.sheet').count(), 0);
    assert.deepEqual(await chips(page), ['Kill switch']);
    // Dragged anywhere off the line, a stop goes off; Delete takes the focused one off.
    await dragTo(page, '.edit-line [data-node="split"] .grip', '.edit-buttons');
    await page.waitForFunction(() => !document.querySelector('.edit-line [data-node="split"]'));
    await page.focus('.edit-line [data-node="ads"]');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => !document.querySelector('.edit-line [data-node="ads"]'));
    assert.equal(await page.evaluate(() => document.activeElement.dataset.node), 'wayin');
    assert.deepEqual(await chips(page), ['Kill switch', 'Split tunneling', 'Ad blocking']);

    // Full device mode and the kill switch together: full device mode first.
    await page.click('.tag-btn');
    await page.click('.sheet .choice >> text=Every app');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.dataset.node), 'coverage');
    await page.click('.chip >> text=Kill switch');
    await page.click('.edit-line [data-node="wayin"]');
    await page.click('.sheet .seg button >> text=Speed');
    await page.click('.sheet .choice >> text=Cloudflare');
    await page.click('.sheet .sheet-close');
    await page.waitForSelector('.sheet', { state: 'detached' });
    await page.click('.edit-line [data-node="server"]');
    await page.click('.sheet .choice >> text=Helsinki');
    assert.equal(await page.getAttribute('.sheet .choice:has-text("Helsinki")', 'aria-checked'), 'true');
    await page.keyboard.press('Escape');
    await page.click('.done');
    await page.waitForSelector('.route-view:not(.editing) .route-edit');
    assert.deepEqual(await saveCalls(app), [
      { cmd: 'set_tun_mode', args: { on: true } },
      { cmd: 'set_kill_switch', args: { on: true } },
      { cmd: 'set_route_via', args: { via: 'cdn' } },
      { cmd: 'set_route_mode', args: { mode: 'speed' } },
      { cmd: 'set_place', args: { place: 'Helsinki, FI' } },
    ]);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('route-edit')), true);
    await app.close();
  });

  it('opens the way in and the server with the first click after a drag', async () => {
    const app = await openEditor(suite);
    const { page } = app;
    const opens = async (node, title) => {
      await page.click(`.edit-line [data-node="${node}"]`);
      await page.waitForSelector('.sheet');
      assert.equal(await app.text('.sheet-t'), title);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.sheet', { state: 'detached' });
    };
    await dragTo(page, '.chip >> text=Ad blocking', '.edit-line [data-node="wayin"]');
    await page.waitForSelector('.edit-line [data-node="ads"]');
    assert.equal(await page.locator('.sheet').count(), 0);
    await opens('wayin', 'Way in');
    await dragTo(page, '.edit-line [data-node="ads"] .grip', '.tray');
    await page.waitForFunction(() => !document.querySelector('.edit-line [data-node="ads"]'));
    await opens('server', 'Location');
    await app.close();
  });

  it('turns the kill switch off before full device mode', async () => {
    const app = await openEditor(suite, { prefs: { tunMode: true, killSwitch: true } });
    const { page } = app;
    await page.click('.edit-line [data-node="killswitch"]');
    await page.click('.sheet-head .switch');
    await page.waitForSelector('.sheet', { state: 'detached' });
    await page.click('.tag-btn');
    await page.click('.sheet .choice >> text=Apps that use the system proxy');
    await page.keyboard.press('Escape');
    await page.click('.done');
    await page.waitForSelector('.route-view:not(.editing)');
    assert.deepEqual((await saveCalls(app)).map((c) => c.cmd), ['set_kill_switch', 'set_tun_mode']);
    await app.close();
  });

  const PROBLEMS = [
    {
      name: 'the kill switch without every app',
      options: { prefs: { tunMode: true, killSwitch: true } },
      act: async (page) => {
        await page.click('.tag-btn');
        await page.click('.sheet .choice >> text=Apps that use the system proxy');
        await page.keyboard.press('Escape');
      },
      node: 'killswitch',
      texts: ['The kill switch needs Every app.'],
      mend: async (page) => {
        await page.focus('.edit-line [data-node="killswitch"]');
        await page.keyboard.press('Backspace');
      },
    },
    {
      name: 'Cloudflare without a CDN route',
      options: { info: { ...INFO, available: ['reality443'] } },
      act: async (page) => {
        await page.click('.edit-line [data-node="wayin"]');
        await page.click('.sheet .choice >> text=Cloudflare');
        await page.keyboard.press('Escape');
      },
      node: 'wayin',
      texts: ['This server has no Cloudflare route.'],
      mend: async (page) => {
        await page.click('.edit-line [data-node="wayin"]');
        await page.click('.sheet .choice >> text=Automatic');
        await page.keyboard.press('Escape');
      },
    },
    {
      name: 'a way in no longer on the account',
      options: { prefs: { routeVia: 'hybrid' } },
      node: 'wayin',
      texts: ["This way in isn't on your account yet."],
      mend: async (page) => {
        await page.click('.edit-line [data-node="wayin"]');
        assert.equal(await page.getAttribute('.sheet .choice:has-text("Hybrid"):not(:has-text("Hybridised"))', 'aria-checked'), 'true');
        assert.ok(!(await page.locator('.sheet .choice:has-text("Hybrid"):not(:has-text("Hybridised"))').isDisabled()));
        assert.ok(await page.locator('.sheet .choice:has-text("Scrambled Hysteria")').isDisabled());
        await page.click('.sheet .choice >> text=Automatic');
        await page.keyboard.press('Escape');
      },
    },
    {
      name: 'an empty include list',
      options: { split: { mode: 'exclude', sites: ['example.com'] } },
      act: async (page) => {
        await page.click('.edit-line [data-node="split"]');
        await page.click('.sheet .choice >> text=Only these');
        await page.click('.sheet .entry .icon-btn');
        await page.keyboard.press('Escape');
      },
      node: 'split',
      texts: ['Add a site or an app, or turn split tunneling off.'],
      mend: async (page) => {
        await page.click('.edit-line [data-node="split"]');
        await page.fill('.sheet .add-row .input >> nth=0', 'example.org');
        await page.keyboard.press('Enter');
        await page.keyboard.press('Escape');
      },
    },
  ];

  for (const problem of PROBLEMS) {
    it(`keeps Done disabled for ${problem.name}`, async () => {
      const app = await openEditor(suite, problem.options);
      const { page } = app;
      if (problem.act) await problem.act(page);
      await page.waitForSelector('.route-foot .note.bad');
      assert.deepEqual(await page.locator('.route-foot .note.bad').allInnerTexts(), problem.texts);
      assert.equal(await app.text(`.edit-line [data-node="${problem.node}"] .stop-detail.bad`), problem.texts[0]);
      assert.equal(await page.getAttribute(`.edit-line [data-node="${problem.node}"]`, 'aria-invalid'), 'true');
      assert.ok(await page.locator('.done').isDisabled());
      await snap(app, `route-editor-problem-${problem.node}`);
      await problem.mend(page);
      await page.waitForFunction(() => !document.querySelector('.route-foot .note.bad'));
      assert.ok(!(await page.locator('.done').isDisabled()));
      await app.close();
    });
  }

  it('names the setting that failed to save and keeps the editor open', async () => {
    const app = await openEditor(suite, { set_route_mode: { error: 'settings: disk full' } }, { storage: { 'velmora-lang': 'en' } });
    const { page } = app;
    await page.click('.chip >> text=Ad blocking');
    await page.click('.edit-line [data-node="wayin"]');
    await page.click('.sheet .seg button >> text=Speed');
    await page.keyboard.press('Escape');
    await page.click('.done');
    await page.waitForSelector('.route-foot .note.bad');
    assert.equal(await app.text('.route-foot .note.bad'), "Couldn't save Route mode. settings: disk full");
    assert.equal(await page.locator('.route-view.editing').count(), 1);
    // What went through is not sent again.
    await app.set('set_route_mode', { value: null });
    await page.click('.done');
    await page.waitForSelector('.route-view:not(.editing)');
    assert.deepEqual((await saveCalls(app)).map((c) => c.cmd), ['set_route_mode', 'set_route_mode', 'set_block_ads']);
    await app.close();
  });

  it('marks the split stop when the include list has nothing valid, and lists what was not added', async () => {
    const app = await openEditor(suite, { split: { mode: 'exclude', sites: ['example.com'] }, set_split: { error: NATIVE.IncludeEmpty } });
    const { page } = app;
    await page.click('.edit-line [data-node="split"]');
    await page.click('.sheet .choice >> text=Only these');
    await page.keyboard.press('Escape');
    await page.click('.done');
    await page.waitForSelector('.edit-line [data-node="split"] .stop-detail.bad');
    assert.equal(await app.text('.edit-line [data-node="split"] .stop-detail.bad'), NATIVE.IncludeEmpty);
    assert.ok(await page.locator('.done').isDisabled());

    await page.click('.edit-line [data-node="split"]');
    await page.click('.sheet .choice >> text=All but these');
    await page.fill('.sheet .add-row .input >> nth=0', '  not a site  ');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    await app.set('set_split', { value: { ...SPLIT, mode: 'exclude', sites: ['example.com'], rejected: ['not a site', '<b>x</b>'] } });
    await page.click('.done');
    await page.waitForSelector('.route-view:not(.editing) .route-foot .note.bad');
    assert.equal(await app.text('.route-foot .note.bad'), 'Not added, not a website, IP or app name: not a site, <b>x</b>');
    assert.deepEqual((await saveCalls(app)).at(-1), { cmd: 'set_split', args: { split: { mode: 'exclude', sites: ['example.com', 'not a site'], apps: [] } } });
    await snap(app, 'route-rejected');
    await app.close();
  });

  it('cancels without saving', async () => {
    const app = await openEditor(suite);
    const { page } = app;
    await page.click('.chip >> text=Ad blocking');
    await page.click('.cancel');
    await page.waitForSelector('.route-view:not(.editing)');
    assert.deepEqual(await saveCalls(app), []);
    await app.close();
  });
});

describe('stop sheets', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(() => suite.close());

  it('shows each stop sheet', async () => {
    const app = await openEditor(suite, { prefs: { blockAds: true, killSwitch: true, tunMode: true } });
    const { page } = app;
    const SHEETS = [
      ['coverage', '.tag-btn', 'What uses the VPN', ['Every app', 'Apps that use the system proxy']],
      ['wayin', '[data-node="wayin"]', 'Way in', ['Automatic', 'Direct, port 443', 'Cloudflare', 'Hysteria', 'Scrambled Hysteria', 'Hybrid', 'Hybridised stealth']],
      ['server', '[data-node="server"]', 'Location', ['Automatic', 'Frankfurt', 'Helsinki', 'New York']],
      ['ads', '[data-node="ads"]', 'Ad blocking', []],
      ['killswitch', '[data-node="killswitch"]', 'Kill switch', []],
    ];
    for (const [id, selector, title, choices] of SHEETS) {
      await page.click(`.edit-line ${selector}`);
      await page.waitForSelector('.sheet');
      assert.equal(await app.text('.sheet-t'), title);
      assert.deepEqual(await page.locator('.sheet .choice-l').allInnerTexts(), choices);
      await snap(app, `stop-sheet-${id}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.sheet', { state: 'detached' });
    }
    await page.click('.edit-line [data-node="wayin"]');
    assert.deepEqual(await page.locator('.sheet .choice:disabled .choice-d').allInnerTexts(), Array(4).fill('Not on your account yet'));
    assert.equal(await app.text('.sheet .note'), 'Stealth uses one way in at a time and moves on only when it is blocked.');
    await page.click('.sheet .seg button >> text=Speed');
    assert.equal(await app.text('.sheet .note'), 'Speed uses every way in at once and keeps to the fastest.');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });

    await page.click('.edit-line [data-node="ads"]');
    await page.click('.sheet-head .switch');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.deepEqual(await chips(page), ['Split tunneling', 'Ad blocking']);
    await app.close();
  });

  it('opens from the keyboard on its title and moves within a radio group with the arrow keys', async () => {
    const app = await openRoute(suite);
    const { page } = app;
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return [el.querySelector('.choice-l')?.textContent ?? el.textContent, el.getAttribute('aria-checked')];
      });
    await page.focus('.route-edit');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.route-view.editing');
    assert.deepEqual(await focused(), ['Edit route', null]);

    await page.focus('.tag-btn');
    await page.keyboard.press('Enter');
    // A person's next key comes once the sheet shows, which it does with the focus on it.
    await page.waitForFunction(() => document.activeElement?.classList.contains('sheet'));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), ['Apps that use the system proxy', 'true']);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('sheet-close')), true);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await focused(), ['Every app', 'true']);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });

    // Rows not on the account are skipped; the keys wrap round.
    await page.focus('.edit-line [data-node="wayin"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.sheet .choice');
    await page.focus('.sheet .choice[aria-checked="true"]');
    const MOVES = [
      ['ArrowDown', 'Direct, port 443'],
      ['ArrowRight', 'Cloudflare'],
      ['ArrowDown', 'Automatic'],
      ['ArrowUp', 'Cloudflare'],
      ['Home', 'Automatic'],
      ['End', 'Cloudflare'],
      ['ArrowLeft', 'Direct, port 443'],
    ];
    for (const [key, label] of MOVES) {
      await page.keyboard.press(key);
      assert.deepEqual(await focused(), [label, 'true'], key);
    }
    assert.deepEqual(await page.locator('.sheet .choice[tabindex="0"] .choice-l').allInnerTexts(), ['Direct, port 443']);
    await app.close();
  });

  it('holds the focus and the Tab key from the moment it opens', async () => {
    const app = await openEditor(suite);
    // Opened and sent a Tab within one task, with no frame drawn between the two.
    const seen = await app.page.evaluate(async () => {
      document.querySelector('.tag-btn').click();
      await Promise.resolve();
      const sheet = document.querySelector('.sheet');
      const focused = document.activeElement === sheet;
      const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
      const taken = !document.activeElement.dispatchEvent(tab);
      return { open: sheet !== null, focused, taken, inside: sheet?.contains(document.activeElement) ?? false };
    });
    assert.deepEqual(seen, { open: true, focused: true, taken: true, inside: true });
    await app.close();
  });

  it('edits sites and apps, suggesting running apps not listed yet', async () => {
    const app = await openEditor(suite, { split: { mode: 'include', sites: [], apps: ['Firefox'] } });
    const { page } = app;
    await page.click('.edit-line [data-node="split"]');
    await page.waitForSelector('.sheet .split-editor');
    assert.deepEqual(await page.locator('.sheet .choice-l').allInnerTexts(), ['All but these', 'Only these']);
    await page.waitForFunction(() => document.querySelectorAll('#split-apps option').length === 2);
    assert.deepEqual(await page.locator('#split-apps option').evaluateAll((o) => o.map((x) => x.value)), ['Telegram', 'steam']);
    assert.deepEqual(await page.locator('.sheet .add-row .input').evaluateAll((i) => i.map((x) => x.placeholder)), ['example.com', 'steam.exe']);
    assert.ok(await page.locator('.sheet .add-row .btn >> nth=0').isDisabled());

    await page.fill('.sheet .add-row .input >> nth=0', '  example.org ');
    await page.click('.sheet .add-row .btn >> nth=0');
    await page.fill('.sheet .add-row .input >> nth=0', 'example.org');
    await page.keyboard.press('Enter');
    await page.fill('.sheet .add-row .input >> nth=1', '<img src=x onerror="window.__pwned=1">');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.locator('.sheet .entry-t').allInnerTexts(), ['example.org', 'example.org', 'Firefox', '<img src=x onerror="window.__pwned=1">']);
    await page.click('.sheet .entry .icon-btn[aria-label="Remove Firefox"]');
    assert.equal(await page.locator('.sheet .entry-t >> text=Firefox').count(), 0);
    await snap(app, 'stop-sheet-split');
    await page.keyboard.press('Escape');
    assert.equal(await app.text('.edit-line [data-node="split"] .stop-detail'), 'Only 1 app and 2 sites use the VPN');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal((await app.calls('list_apps')).length, 1);
    await app.close();
  });

  it('refuses an include list left with only apps where apps cannot be chosen', async () => {
    const split = { mode: 'include', sites: ['example.com'], apps: ['steam.exe'], appsSupported: false };
    const app = await openEditor(suite, { split, set_split: { value: { ...SPLIT, ...split, sites: [] } } });
    const { page } = app;
    await page.click('.edit-line [data-node="split"]');
    await page.waitForSelector('.sheet .split-editor');
    assert.equal(await app.text('.sheet .split-editor > .note:last-child'), "Choosing apps isn't available on this system.");
    assert.equal(await page.locator('.sheet .add-row').count(), 1);
    await page.click('.sheet .entry .icon-btn');
    await page.keyboard.press('Escape');
    await page.click('.chip >> text=Ad blocking');
    await page.click('.done');
    await page.waitForSelector('.edit-line [data-node="split"] .stop-detail.bad');
    assert.equal(await app.text('.edit-line [data-node="split"] .stop-detail.bad'), NATIVE.IncludeEmpty);
    assert.ok(await page.locator('.done').isDisabled());
    assert.equal(await page.locator('.route-view.editing').count(), 1);
    assert.deepEqual(await app.calls('list_apps'), []);
    await app.close();
  });
});
