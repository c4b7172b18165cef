import type { Translate } from '../i18n/translate';
import { type ColourToken, type RailVariant, ROUTE_COLOURS, routeColour } from '../route/colours';
import type { ConnectionInfo, ConnectionState, RouteKind, RouteVia } from '../types';

export type Look = 'off' | 'laying' | 'live' | 'dropped' | 'blocked';
export type Segment = 'solid' | 'laying' | 'dashed' | 'warn';

export interface HomeStop {
  id: 'you' | 'wayin' | 'server' | 'exit' | 'web';
  label: string;
  detail: string | null;
  figure: string | null;
  lit: boolean;
  warn: boolean;
  interchange?: boolean;
  action?: 'location';
}

export interface RailStyle {
  colour: ColourToken;
  variant?: RailVariant;
}

export interface HomeLineModel {
  look: Look;
  colour: ColourToken;
  stops: HomeStop[];
  segments: Segment[];
  rails: RailStyle[];
  on: 'reality' | 'hysteria' | null;
}

/** The label key of each route kind. */
export const KIND_LABELS: Readonly<Record<RouteKind, string>> = {
  reality443: 'node.wayin.443',
  xhttp8443: 'node.wayin.8443',
  cdn: 'node.wayin.cdn',
  hysteria: 'node.wayin.hysteria',
  stealthHy: 'node.wayin.stealthHy',
  hybrid: 'node.wayin.hybrid',
  chain: 'node.wayin.chain',
};

/** The label key of each way-in preference; its detail key adds ".detail". */
export const VIA_LABELS: Readonly<Record<RouteVia, string>> = {
  auto: 'node.wayin.auto',
  direct: 'node.wayin.443',
  cdn: 'node.wayin.cdn',
  hysteria: 'node.wayin.hysteria',
  stealthHy: 'node.wayin.stealthHy',
  hybrid: 'node.wayin.hybrid',
  chain: 'node.wayin.chain',
};

export function lookOf(state: ConnectionState, info: ConnectionInfo | null, blocked: boolean): Look {
  switch (state) {
    case 'connecting':
      return 'laying';
    case 'connected':
      return info?.live ? 'live' : 'laying';
    case 'reconnecting':
      return 'dropped';
    case 'error':
      return blocked ? 'blocked' : 'off';
    default:
      return 'off';
  }
}

export function wayInText(info: ConnectionInfo, via: RouteVia, t: Translate): { label: string; detail: string | null } {
  if (info.routeKind === 'cdn' || (!info.routeKind && info.viaCdn)) {
    return { label: t('node.wayin.cdn'), detail: t('node.wayin.cdnSees') };
  }
  if (!info.routeKind) {
    return {
      label: t(via === 'direct' ? 'route.line.direct' : 'node.wayin.auto'),
      detail: info.fastest ? t('node.wayin.fastest') : null,
    };
  }
  const site = info.disguise ? info.disguise.replace(/^www\./, '') : null;
  return { label: t(KIND_LABELS[info.routeKind]), detail: site ? t('node.wayin.looks', { site }) : null };
}

function firstAddress(address: string | null): string {
  return (address ?? '').split(',')[0].trim();
}

export function homeLineModel(
  info: ConnectionInfo | null,
  state: ConnectionState,
  routeVia: RouteVia,
  blocked: boolean,
  t: Translate,
): HomeLineModel {
  const look = lookOf(state, info, blocked);
  const live = look === 'live';
  const viaInUse = info?.running?.routeVia ?? routeVia;

  let wayin: HomeStop;
  const stop = (label: string, detail: string | null = null): HomeStop => ({
    id: 'wayin',
    label,
    detail,
    figure: null,
    lit: false,
    warn: false,
  });
  if (live && info) {
    const text = wayInText(info, viaInUse, t);
    wayin = { ...stop(text.label, text.detail), lit: true };
    if (info.latencyMs !== null && info.latencyMs !== undefined) wayin.figure = t('node.ms', { n: info.latencyMs });
  } else if (look === 'dropped' && info) {
    wayin = { ...stop(wayInText(info, viaInUse, t).label, t('route.line.finding')), warn: true };
  } else if (look === 'laying') {
    wayin = stop(t('route.line.finding'));
  } else if (look === 'blocked') {
    wayin = stop(t('route.stop.blocked'));
  } else {
    wayin = stop(t(VIA_LABELS[routeVia]), t(`${VIA_LABELS[routeVia]}.detail`));
  }

  const exitName = info?.routeKind === 'chain' ? (info.exit ?? '').trim() || null : null;

  const serverLabel = (info?.server ?? '').trim() || t('node.server');
  let serverDetail: string | null = null;
  if (exitName) serverDetail = t('route.line.change');
  else if (live && info) serverDetail = info.viaCdn ? t('node.server.viaCdn') : firstAddress(info.address) || null;
  const server: HomeStop = {
    id: 'server',
    label: serverLabel,
    detail: serverDetail,
    figure: null,
    lit: live,
    warn: false,
    interchange: exitName !== null,
    action: 'location',
  };

  const stops: HomeStop[] = [
    { id: 'you', label: t('route.you'), detail: t('node.computer'), figure: null, lit: true, warn: false },
    wayin,
    server,
  ];
  if (exitName) {
    stops.push({
      id: 'exit',
      label: exitName,
      detail: live ? t('route.line.exit') : null,
      figure: null,
      lit: live,
      warn: false,
    });
  }
  stops.push({ id: 'web', label: t('node.web'), detail: null, figure: null, lit: live, warn: false });

  const fromInfo = !(look === 'laying' && routeVia === 'auto');
  const colour: ColourToken = fromInfo ? routeColour(info) : 'plain';
  const variant = fromInfo && info?.routeKind ? ROUTE_COLOURS[info.routeKind]?.variant : undefined;

  const gaps = stops.length - 1;
  const segments: Segment[] = [];
  const rails: RailStyle[] = [];
  for (let i = 0; i < gaps; i++) {
    if (look === 'live') segments.push('solid');
    else if (look === 'laying') segments.push(i === 0 ? 'laying' : 'dashed');
    else if (look === 'dropped') segments.push(i === 0 ? 'solid' : 'warn');
    else segments.push('dashed');
    rails.push(exitName && i >= 2 ? { colour: 'hy', variant: 'cased' } : variant ? { colour, variant } : { colour });
  }

  const on = info?.routeKind === 'hybrid' ? (info.hybridRail ?? null) : null;
  return { look, colour, stops, segments, rails, on };
}

/** The animated dots on the live line: more and faster dots for more traffic. */
export function trafficDots(rate: number | null): { count: number; duration: number } | null {
  if (rate === null || rate < 2000) return null;
  if (rate < 125_000) return { count: 3, duration: 3600 };
  if (rate < 1_250_000) return { count: 5, duration: 2600 };
  return { count: 7, duration: 1800 };
}

/** The delay of dot i of n, in ms: negative, so the dots start spread along the rail. */
export const dotDelay = (i: number, count: number, duration: number): number => -Math.round((i * duration) / count);

export function speedLabel(rate: number | null, t: Translate): string | null {
  if (rate === null || rate < 2000) return null;
  if (rate < 1_000_000) return t('speed.kbs', { n: Math.round(rate / 1000) });
  return t('speed.mbs', { n: (Math.round(rate / 100_000) / 10).toFixed(1) });
}
