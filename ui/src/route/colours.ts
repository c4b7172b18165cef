import type { ConnectionInfo } from '../types';

export type ColourToken = 'p443' | 'p8443' | 'cdn' | 'hy' | 'mixed' | 'plain';
export type RailVariant = 'cased' | 'two';

export const ROUTE_COLOURS: Readonly<Record<string, { colour: ColourToken; variant?: RailVariant }>> = {
  reality443: { colour: 'p443' },
  xhttp8443: { colour: 'p8443' },
  cdn: { colour: 'cdn' },
  auto: { colour: 'mixed' },
  hysteria: { colour: 'hy' },
  stealthHy: { colour: 'hy', variant: 'cased' },
  hybrid: { colour: 'hy', variant: 'two' },
  chain: { colour: 'p443' },
};

const LINE: Readonly<Record<ColourToken, string>> = {
  p443: 'var(--line-443)',
  p8443: 'var(--line-8443)',
  cdn: 'var(--line-cdn)',
  hy: 'var(--line-hy)',
  mixed: 'var(--line-auto)',
  plain: 'var(--text)',
};

const INK: Readonly<Record<ColourToken, string>> = {
  p443: 'var(--ink-443)',
  p8443: 'var(--ink-8443)',
  cdn: 'var(--ink-cdn)',
  hy: 'var(--ink-hy)',
  mixed: 'var(--ink-auto)',
  plain: 'var(--text)',
};

export const lineColour = (token: ColourToken): string => LINE[token];
export const inkColour = (token: ColourToken): string => INK[token];

export function routeColour(info: ConnectionInfo | null): ColourToken {
  if (!info) return 'plain';
  if (info.routeKind && Object.hasOwn(ROUTE_COLOURS, info.routeKind)) return ROUTE_COLOURS[info.routeKind].colour;
  return info.viaCdn ? 'cdn' : 'mixed';
}
