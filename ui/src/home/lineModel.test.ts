import { describe, expect, it } from 'vitest';
import { translatorFor } from '../i18n/translate';
import type { ConnectionInfo } from '../types';
import { dotDelay, homeLineModel, speedLabel, trafficDots } from './lineModel';

const t = translatorFor('en');

const info = (over: Partial<ConnectionInfo> = {}): ConnectionInfo => ({
  live: true,
  routeKind: 'reality443',
  viaCdn: false,
  fastest: false,
  disguise: 'www.example.org',
  latencyMs: 42,
  server: 'Frankfurt, DE',
  address: '203.0.113.5, 203.0.113.6',
  sinceMs: 1,
  running: null,
  available: ['reality443'],
  computer: 'desk',
  exit: null,
  hybridRail: null,
  ...over,
});

const labels = (m: ReturnType<typeof homeLineModel>) => m.stops.map((s) => [s.id, s.label, s.detail, s.figure, s.lit]);

describe('home line', () => {
  it('draws a live route with its disguise, latency and first address', () => {
    const m = homeLineModel(info(), 'connected', 'auto', false, t);
    expect(m.look).toBe('live');
    expect(m.colour).toBe('p443');
    expect(labels(m)).toEqual([
      ['you', 'You', 'This computer', null, true],
      ['wayin', 'Direct, port 443', 'Looks like example.org', '42 ms', true],
      ['server', 'Frankfurt, DE', '203.0.113.5', null, true],
      ['web', 'The web', null, null, true],
    ]);
    expect(m.segments).toEqual(['solid', 'solid', 'solid']);
  });

  it('lays a plain line with no figures while connected but not yet live', () => {
    const m = homeLineModel(info({ live: false }), 'connected', 'auto', false, t);
    expect(m.look).toBe('laying');
    expect(m.colour).toBe('plain');
    expect(m.stops[1]).toMatchObject({ label: 'Finding a way in…', detail: null, figure: null, lit: false });
    expect(m.stops[2].detail).toBeNull();
    expect(m.segments).toEqual(['laying', 'dashed', 'dashed']);
  });

  it('keeps the route colour while laying a chosen way in', () => {
    expect(homeLineModel(info({ live: false, routeKind: 'cdn' }), 'connecting', 'cdn', false, t).colour).toBe('cdn');
  });

  it('shows the stored way in while disconnected', () => {
    const m = homeLineModel(null, 'disconnected', 'hysteria', false, t);
    expect(m.look).toBe('off');
    expect(m.stops[1]).toMatchObject({ label: 'Hysteria', detail: 'Fast on slow or crowded networks' });
    expect(m.stops[2].label).toBe('Server');
    expect(m.segments).toEqual(['dashed', 'dashed', 'dashed']);
  });

  it('marks a dropped line and a blocked one', () => {
    const dropped = homeLineModel(info({ live: false }), 'reconnecting', 'auto', false, t);
    expect(dropped.stops[1]).toMatchObject({ label: 'Direct, port 443', detail: 'Finding a way in…', warn: true, lit: false });
    expect(dropped.segments).toEqual(['solid', 'warn', 'warn']);
    const blocked = homeLineModel(null, 'error', 'auto', true, t);
    expect(blocked.look).toBe('blocked');
    expect(blocked.stops[1].label).toBe('Blocked here');
    expect(homeLineModel(null, 'error', 'auto', false, t).look).toBe('off');
  });

  it.each([
    [{ routeKind: null, viaCdn: true }, 'Cloudflare', 'Cloudflare sees only encrypted traffic', 'cdn'],
    [{ routeKind: null, fastest: true }, 'Automatic', 'Fastest of several routes', 'mixed'],
    [{ routeKind: null, disguise: null }, 'Automatic', null, 'mixed'],
    [{ routeKind: 'hysteria', disguise: null }, 'Hysteria', null, 'hy'],
  ] as const)('names the way in of %j', (over, label, detail, colour) => {
    const m = homeLineModel(info(over), 'connected', 'auto', false, t);
    expect(m.stops[1]).toMatchObject({ label, detail });
    expect(m.colour).toBe(colour);
  });

  it('calls a direct way in without a kind Direct', () => {
    const running = { tunMode: false, routeMode: 'stealth', routeVia: 'direct', killSwitch: false, blockAds: false, split: null } as const;
    expect(homeLineModel(info({ routeKind: null, running }), 'connected', 'auto', false, t).stops[1].label).toBe('Direct');
  });

  it('adds the exit of a chain route with a cased hop after the server', () => {
    const m = homeLineModel(info({ routeKind: 'chain', exit: ' Helsinki, FI ' }), 'connected', 'chain', false, t);
    expect(m.stops.map((s) => s.id)).toEqual(['you', 'wayin', 'server', 'exit', 'web']);
    expect(m.stops[2]).toMatchObject({ detail: 'Change here', interchange: true });
    expect(m.stops[3]).toMatchObject({ label: 'Helsinki, FI', detail: 'Way out', lit: true });
    expect(m.rails).toEqual([{ colour: 'p443' }, { colour: 'p443' }, { colour: 'hy', variant: 'cased' }, { colour: 'hy', variant: 'cased' }]);
  });

  it('draws a hybrid route as two rails with the one in use', () => {
    const m = homeLineModel(info({ routeKind: 'hybrid', hybridRail: 'hysteria' }), 'connected', 'hybrid', false, t);
    expect(m.rails[0]).toEqual({ colour: 'hy', variant: 'two' });
    expect(m.on).toBe('hysteria');
    expect(homeLineModel(info({ hybridRail: 'hysteria' }), 'connected', 'auto', false, t).on).toBeNull();
  });

  it('says the server is reached through Cloudflare', () => {
    expect(homeLineModel(info({ routeKind: 'cdn', viaCdn: true }), 'connected', 'cdn', false, t).stops[2].detail).toBe(
      'Reached through Cloudflare',
    );
  });
});

describe('traffic', () => {
  it.each([
    [null, null, null],
    [1999, null, null],
    [2000, { count: 3, duration: 3600 }, '2 KB/s'],
    [124_999, { count: 3, duration: 3600 }, '125 KB/s'],
    [125_000, { count: 5, duration: 2600 }, '125 KB/s'],
    [999_499, { count: 5, duration: 2600 }, '999 KB/s'],
    [1_250_000, { count: 7, duration: 1800 }, '1.3 MB/s'],
    [1_500_000, { count: 7, duration: 1800 }, '1.5 MB/s'],
  ])('a rate of %s', (rate, dots, speed) => {
    expect(trafficDots(rate)).toEqual(dots);
    expect(speedLabel(rate, t)).toBe(speed);
  });

  it('spreads the dots along one cycle', () => {
    expect([0, 1, 2].map((i) => dotDelay(i, 3, 3600))).toEqual([-0, -1200, -2400]);
  });
});
