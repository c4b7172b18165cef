import type { Prefs, RouteVia } from '../types';
import type { RouteMode, RoutePrefs, SplitMode, SplitValue } from './routeModel';
import type { StoredSplit } from './saveRoute';

const VIAS: readonly RouteVia[] = ['auto', 'direct', 'cdn', 'hysteria', 'stealthHy', 'hybrid', 'chain'];

/** The five route preferences of a `get_prefs` reply, with the defaults for anything missing. */
export function routePrefsOf(prefs: Prefs): RoutePrefs {
  const via = VIAS.includes(prefs.routeVia as RouteVia) ? (prefs.routeVia as RouteVia) : 'auto';
  const mode: RouteMode = prefs.routeMode === 'speed' ? 'speed' : 'stealth';
  return { tunMode: prefs.tunMode === true, routeMode: mode, routeVia: via, killSwitch: prefs.killSwitch === true, blockAds: prefs.blockAds === true };
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.map(String) : []);

/** A `get_split` or `set_split` reply. */
export function splitOf(reply: unknown): StoredSplit {
  const v = (typeof reply === 'object' && reply !== null ? reply : {}) as Record<string, unknown>;
  const mode: SplitMode = v.mode === 'exclude' || v.mode === 'include' ? v.mode : 'off';
  return { mode, sites: texts(v.sites), apps: texts(v.apps), appsSupported: v.appsSupported === true, rejected: texts(v.rejected) };
}

export const splitValue = (split: StoredSplit): SplitValue => ({ mode: split.mode, sites: split.sites, apps: split.apps });
