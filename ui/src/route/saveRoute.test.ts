import { describe, expect, it } from 'vitest';
import { NATIVE_ERRORS } from '../i18n/nativeErrors';
import type { RoutePrefs } from './routeModel';
import { type SavePlan, saveRoute } from './saveRoute';

const PREFS: RoutePrefs = { tunMode: false, routeMode: 'stealth', routeVia: 'auto', killSwitch: false, blockAds: false };
const OFF = { mode: 'off' as const, sites: [], apps: [] };

function recorder(replies: Record<string, () => unknown> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const invoke = async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const reply = replies[cmd];
    return reply ? reply() : null;
  };
  return { calls, invoke };
}

const plan = (over: Partial<SavePlan>): SavePlan => ({
  target: PREFS,
  targetSplit: OFF,
  stored: PREFS,
  storedSplit: OFF,
  appsSupported: true,
  ...over,
});

describe('saving the route', () => {
  it('turns full device mode on before the kill switch, and the kill switch off before it', async () => {
    const on = recorder();
    await saveRoute(plan({ target: { ...PREFS, tunMode: true, killSwitch: true, blockAds: true } }), on.invoke);
    expect(on.calls.map(([cmd]) => cmd)).toEqual(['set_tun_mode', 'set_kill_switch', 'set_block_ads']);

    const off = recorder();
    const stored = { ...PREFS, tunMode: true, killSwitch: true };
    await saveRoute(plan({ stored, target: { ...PREFS, routeVia: 'cdn', routeMode: 'speed' } }), off.invoke);
    expect(off.calls).toEqual([
      ['set_kill_switch', { on: false }],
      ['set_tun_mode', { on: false }],
      ['set_route_via', { via: 'cdn' }],
      ['set_route_mode', { mode: 'speed' }],
    ]);
  });

  it('sends the split and the place last, and nothing that is already stored', async () => {
    const split = { mode: 'exclude' as const, sites: ['example.com'], apps: [] };
    const { calls, invoke } = recorder({ set_split: () => ({ ...split, appsSupported: true, rejected: [] }) });
    const outcome = await saveRoute(plan({ targetSplit: split, place: { chosen: 'Helsinki, FI', stored: null } }), invoke);
    expect(calls).toEqual([
      ['set_split', { split }],
      ['set_place', { place: 'Helsinki, FI' }],
    ]);
    expect(outcome).toMatchObject({ saved: true, storedPlace: 'Helsinki, FI', storedSplit: { sites: ['example.com'] } });

    const nothing = recorder();
    expect((await saveRoute(plan({ place: { chosen: null, stored: null } }), nothing.invoke)).saved).toBe(true);
    expect(nothing.calls).toEqual([]);
  });

  it('stops at the first failure, keeping what went through', async () => {
    const { calls, invoke } = recorder({
      set_route_via: () => {
        throw 'settings: disk full';
      },
    });
    const outcome = await saveRoute(plan({ target: { ...PREFS, tunMode: true, routeVia: 'cdn', blockAds: true } }), invoke);
    expect(calls.map(([cmd]) => cmd)).toEqual(['set_tun_mode', 'set_route_via']);
    expect(outcome.saved).toBe(false);
    expect(outcome.stored).toEqual({ ...PREFS, tunMode: true });
    expect(outcome.failure).toEqual({ name: 'settings.via', text: 'settings: disk full' });
  });

  it('counts a boolean reply other than the one asked for as a failure without a text', async () => {
    const { invoke } = recorder({ set_block_ads: () => false });
    const outcome = await saveRoute(plan({ target: { ...PREFS, blockAds: true } }), invoke);
    expect(outcome.failure).toEqual({ name: 'node.ads', text: null });
    expect(outcome.stored.blockAds).toBe(false);
  });

  it.each([
    ['the native side refuses it', true, () => Promise.reject(`Error: ${NATIVE_ERRORS.IncludeEmpty}`)],
    ['the reply keeps nothing', true, () => ({ mode: 'include', sites: [], apps: [], rejected: ['not a site'] })],
    ['only apps are kept where apps cannot be chosen', false, () => ({ mode: 'include', sites: [], apps: ['steam.exe'], appsSupported: false, rejected: ['not a site'] })],
  ])('reports an include list with nothing valid on the split stop when %s', async (_, appsSupported, reply) => {
    const split = { mode: 'include' as const, sites: ['not a site'], apps: ['steam.exe'] };
    const { invoke } = recorder({ set_split: reply });
    const outcome = await saveRoute(plan({ targetSplit: split, appsSupported }), invoke);
    expect(outcome).toMatchObject({ saved: false, includeEmpty: true, storedSplit: OFF });
    expect(outcome.failure).toBeUndefined();
  });

  it('keeps an include list of apps where apps can be chosen', async () => {
    const split = { mode: 'include' as const, sites: [], apps: ['steam.exe'] };
    const { invoke } = recorder({ set_split: () => ({ ...split, appsSupported: true, rejected: [] }) });
    const outcome = await saveRoute(plan({ targetSplit: split }), invoke);
    expect(outcome).toMatchObject({ saved: true, includeEmpty: false, storedSplit: { apps: ['steam.exe'] } });
  });

  it('names the location when the place fails', async () => {
    const { invoke } = recorder({
      set_place: () => {
        throw 'settings: disk full';
      },
    });
    const outcome = await saveRoute(plan({ place: { chosen: 'Oslo, NO', stored: 'Helsinki, FI' } }), invoke);
    expect(outcome.failure).toEqual({ name: 'loc.sheet', text: 'settings: disk full' });
    expect(outcome.storedPlace).toBe('Helsinki, FI');
  });
});
