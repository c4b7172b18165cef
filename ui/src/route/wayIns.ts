import { KIND_LABELS, VIA_LABELS } from '../home/lineModel';
import type { RouteKind, RouteVia } from '../types';

export type WayInKind = RouteKind | 'auto';

/** The label key of each way-in kind. */
export const WAY_IN_LABELS: Readonly<Record<WayInKind, string>> = { auto: 'node.wayin.auto', ...KIND_LABELS };

export { VIA_LABELS };

/** The way-in preferences in the order the way-in sheet offers them. */
export const ROUTE_VIA_ORDER: readonly RouteVia[] = ['auto', 'direct', 'cdn', 'hysteria', 'stealthHy', 'hybrid', 'chain'];

export const viaKind = (via: RouteVia): WayInKind => (via === 'direct' ? 'reality443' : via);

/** Automatic, direct and Cloudflare are always offered; the others only when the account has them. */
export function isOffered(via: RouteVia, available: readonly string[]): boolean {
  return ROUTE_VIA_ORDER.indexOf(via) < 3 || available.includes(via);
}

/** The kinds a live way in may point to as an alternative, in order of preference. */
export const ALTERNATIVE_WAY_INS: Readonly<Record<WayInKind, readonly WayInKind[]>> = {
  auto: [],
  reality443: ['cdn'],
  xhttp8443: ['cdn'],
  cdn: ['reality443', 'xhttp8443'],
  hysteria: ['reality443'],
  stealthHy: [],
  hybrid: [],
  chain: [],
};

/** Way-in alternatives of the route screen: kind, the preference that picks it, its short name. */
export const SPARE_WAY_INS: ReadonlyArray<readonly [WayInKind, RouteVia, string]> = [
  ['auto', 'auto', 'auto'],
  ['reality443', 'direct', '443'],
  ['xhttp8443', 'direct', '8443'],
  ['cdn', 'cdn', 'cdn'],
];

/** Way-in alternatives of the editor, by preference. */
export const EDITOR_SPARE_WAY_INS: ReadonlyArray<readonly [RouteVia, string]> = [
  ['auto', 'auto'],
  ['direct', '443'],
  ['cdn', 'cdn'],
];
