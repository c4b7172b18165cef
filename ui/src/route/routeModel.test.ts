import { describe, expect, it } from 'vitest';
import { translatorFor } from '../i18n/translate';
import type { ConnectionInfo } from '../types';
import { type Draft, editorModel, type SplitValue, placeLabel, type RoutePrefs, routeModel, routeProblems, setStop, splitSummary, viewModel, viewRows } from './routeModel';

const en = translatorFor('en');
const ru = translatorFor('ru');
const PREFS: RoutePrefs = { tunMode: false, routeMode: 'stealth', routeVia: 'auto', killSwitch: false, blockAds: false };
const OFF = { mode: 'off' as const, sites: [], apps: [] };
const INFO: ConnectionInfo = {
  live: true,
  routeKind: 'reality443',
  viaCdn: false,
  fastest: false,
  disguise: 'www.example.org',
  latencyMs: 38,
  server: 'Frankfurt, DE',
  address: '203.0.113.5, 203.0.113.6',
  sinceMs: 0,
  running: { tunMode: false, routeMode: 'stealth', routeVia: 'auto', killSwitch: false, blockAds: false, split: null },
  available: ['reality443', 'cdn'],
  computer: 'desk',
  exit: null,
  hybridRail: null,
};
const draft = (over: Partial<RoutePrefs> = {}, split: SplitValue = OFF): Draft => ({ prefs: { ...PREFS, ...over }, split, splitMode: null });
const labels = (model: ReturnType<typeof routeModel>) => model.chain.filter((n) => n.on).map((n) => n.label);

describe('split summary', () => {
  it.each([
    ['en', 'exclude', 1, 0, '1 app skips the VPN'],
    ['en', 'include', 0, 3, 'Only 3 sites use the VPN'],
    ['en', 'exclude', 2, 1, '2 apps and 1 site skip the VPN'],
    ['ru', 'exclude', 0, 21, 'В обход VPN: 21 сайт'],
    ['ru', 'include', 5, 0, 'Через VPN только 5 приложений'],
  ] as const)('%s: %s with %i apps and %i sites', (lang, mode, apps, sites, text) => {
    const t = lang === 'en' ? en : ru;
    const split = { mode, apps: Array(apps).fill('a'), sites: Array(sites).fill('s') };
    expect(splitSummary(split, t)).toBe(text);
  });
});

describe('place label', () => {
  it.each([
    ['Frankfurt, DE', 'Frankfurt, DE'],
    ['  Frankfurt,DEU (fast)', 'Frankfurt'],
    ['Helsinki, FI, extra', 'Helsinki, FI'],
    ['', ''],
    [null, ''],
  ])('%s gives %s', (text, label) => {
    expect(placeLabel(text)).toBe(label);
  });
});

describe('route model', () => {
  it('draws the live route in line order with its details', () => {
    const model = routeModel({ ...PREFS, blockAds: true }, OFF, INFO, en);
    expect(labels(model)).toEqual(['desk', 'Apps that use the system proxy', 'Ad blocking', 'Direct, port 443', 'Frankfurt, DE', 'The web']);
    const wayin = model.chain.find((n) => n.id === 'wayin');
    expect(wayin).toMatchObject({ detail: 'Looks like example.org', live: true });
    expect(model.chain.find((n) => n.id === 'server')?.detail).toBe('203.0.113.5');
    expect(model.liveWayIn).toBe('reality443');
    expect(model.spare.map((n) => n.id)).toEqual(['spare-wayin-auto', 'spare-wayin-8443', 'spare-wayin-cdn', 'spare-server-ny', 'spare-split', 'spare-killswitch']);
  });

  it('shows a stop switched on since the connection began as coming from the next one', () => {
    const model = viewModel({ ...PREFS, blockAds: true }, OFF, INFO, en);
    expect(model.chain.find((n) => n.id === 'ads')).toMatchObject({ on: true, next: true, live: false, detail: 'From your next connection' });
  });

  it.each([
    ['port 443 with Cloudflare offered', { routeKind: 'reality443' as const }, 'Cloudflare', 'cdn'],
    ['Cloudflare with port 443 offered', { routeKind: 'cdn' as const, viaCdn: true }, 'Direct, port 443', 'p443'],
    ['Hysteria without port 443 offered', { routeKind: 'hysteria' as const, available: ['hysteria'] }, undefined, undefined],
    ['hybrid', { routeKind: 'hybrid' as const, available: ['hybrid', 'cdn', 'reality443'] }, undefined, undefined],
  ])('offers a way-in alternative: %s', (_, over, alt, colour) => {
    const info = { ...INFO, ...over };
    const { rows } = viewRows(viewModel(PREFS, OFF, info, en), {}, null);
    const wayin = rows.find((r) => r.id === 'wayin');
    expect(wayin && 'alt' in wayin ? wayin.alt : undefined).toBe(alt);
    expect(wayin && 'altColour' in wayin ? wayin.altColour : undefined).toBe(colour);
  });

  it('turns a chain route after its server towards the exit', () => {
    const info = { ...INFO, routeKind: 'chain' as const, exit: ' Helsinki, FI ' };
    const { rows, turnAfter } = viewRows(viewModel({ ...PREFS, routeVia: 'chain' }, OFF, info, en), { wayin: '38 ms' }, info.exit);
    expect(rows.map((r) => [r.type, r.label, 'shape' in r ? r.shape : null])).toEqual([
      ['tag', 'Apps that use the system proxy', null],
      ['stop', 'desk', 'dot'],
      ['stop', 'Hybridised stealth', 'capsule'],
      ['stop', 'Frankfurt, DE', 'capsule'],
      ['stop', 'Helsinki, FI', 'dot'],
      ['stop', 'The web', 'end'],
    ]);
    expect(turnAfter).toBe(3);
    expect(rows[2]).toMatchObject({ figure: '38 ms' });
  });
});

describe('editor', () => {
  it('names the way in by the preference and offers the other ways and the other coverage', () => {
    const model = editorModel(draft({ routeVia: 'direct' }), INFO, en);
    expect(model.chain.find((n) => n.id === 'wayin')).toMatchObject({ label: 'Direct, port 443', live: false });
    expect(model.chain.some((n) => n.live)).toBe(false);
    expect(model.spare.map((n) => n.id)).toEqual(['spare-wayin-auto', 'spare-wayin-cdn', 'spare-coverage', 'spare-ads', 'spare-split', 'spare-killswitch', 'spare-server-ny']);
  });

  it('keeps removed stops in the tray in the order they came off', () => {
    const model = editorModel(draft(), INFO, en, ['killswitch', 'ads']);
    expect(model.spare.filter((n) => n.id.match(/ads|split|kill/)).map((n) => n.id)).toEqual(['spare-split', 'spare-killswitch', 'spare-ads']);
  });

  it('starts split tunnelling in exclude mode and restores include after it was used', () => {
    let d = setStop(draft(), 'spare-split', true);
    expect(d.split.mode).toBe('exclude');
    d = { ...d, split: { ...d.split, mode: 'include', sites: ['example.com'] }, splitMode: 'include' };
    d = setStop(d, 'split', false);
    expect(d.split).toEqual({ mode: 'off', sites: ['example.com'], apps: [] });
    expect(setStop(d, 'spare-split', true).split.mode).toBe('include');
    expect(setStop(d, 'wayin', false)).toBe(d);
  });

  it.each([
    ['nothing wrong', draft(), INFO, []],
    ['Cloudflare without a CDN route', draft({ routeVia: 'cdn' }), { ...INFO, available: ['reality443'] }, [['wayin', 'route.err.noCdn']]],
    ['hybrid not on the account', draft({ routeVia: 'hybrid' }), INFO, [['wayin', 'route.err.notOffered']]],
    ['an empty include list', draft({}, { mode: 'include', sites: [], apps: [] }), INFO, [['split', 'route.err.includeEmpty']]],
    ['the kill switch without every app', draft({ killSwitch: true }), INFO, [['killswitch', 'route.err.killNeedsEvery']]],
    ['no connection info', draft({ routeVia: 'cdn', killSwitch: true, tunMode: true }), null, [['wayin', 'route.err.noCdn']]],
  ])('finds the problems: %s', (_, d, info, problems) => {
    expect(routeProblems(d, info).map((p) => [p.nodeId, p.message])).toEqual(problems);
  });
});
