import type { Translate } from '../i18n/translate';
import type { ConnectionInfo, RouteVia } from '../types';
import { ROUTE_COLOURS, type ColourToken } from './colours';
import {
  ALTERNATIVE_WAY_INS,
  EDITOR_SPARE_WAY_INS,
  isOffered,
  SPARE_WAY_INS,
  VIA_LABELS,
  viaKind,
  WAY_IN_LABELS,
  type WayInKind,
} from './wayIns';

export type SplitMode = 'off' | 'exclude' | 'include';
export type RouteMode = 'stealth' | 'speed';

export interface SplitValue {
  mode: SplitMode;
  sites: string[];
  apps: string[];
}

export interface RoutePrefs {
  tunMode: boolean;
  routeMode: RouteMode;
  routeVia: RouteVia;
  killSwitch: boolean;
  blockAds: boolean;
}

export type NodeKind = 'computer' | 'coverage' | 'ads' | 'split' | 'killswitch' | 'wayin' | 'server' | 'web';

export interface NodeOptions {
  tunMode?: boolean;
  mode?: SplitMode;
  sites?: string[];
  apps?: string[];
  routeVia?: RouteVia;
  routeMode?: RouteMode;
  wayIn?: WayInKind;
}

export interface StopNode {
  id: string;
  kind: NodeKind;
  label: string;
  detail: string | null;
  on: boolean;
  live: boolean;
  next?: boolean;
  disabled?: boolean;
  options?: NodeOptions;
}

export interface RouteModel {
  chain: StopNode[];
  spare: StopNode[];
  liveWayIn: WayInKind | null;
}

export const REMOVABLE: readonly NodeKind[] = ['ads', 'split', 'killswitch'];
export const isRemovable = (kind: NodeKind): boolean => REMOVABLE.includes(kind);

export const OFF_SPLIT: SplitValue = { mode: 'off', sites: [], apps: [] };

export function splitSummary(split: SplitValue, t: Translate): string {
  const parts: Array<[string, number]> = [];
  if (split.apps.length > 0) parts.push([t('node.apps', { n: split.apps.length }), split.apps.length]);
  if (split.sites.length > 0) parts.push([t('node.sites', { n: split.sites.length }), split.sites.length]);
  const what =
    parts.length === 0 ? t('node.split.none') : parts.length === 1 ? parts[0][0] : t('node.and', { a: parts[0][0], b: parts[1][0] });
  const n = parts.length === 2 ? 2 : parts.length === 1 ? parts[0][1] : 0;
  return t(split.mode === 'include' ? 'node.split.include' : 'node.split.exclude', { what, n });
}

/** The city of a place text with its country code ("Frankfurt, DE"); empty when nothing matches. */
export function placeLabel(text: string | null | undefined): string {
  const match = /^\s*([^,]*)(,\s*[A-Z]{2}\b)?/.exec(text ?? '');
  return (match ? match[1] + (match[2] ?? '') : '').trim();
}

const firstAddress = (address: string | null | undefined): string | null => {
  const first = (address ?? '').split(',')[0].trim();
  return first === '' ? null : first;
};

/** The route as a line of stops, from preferences, the split setting and the connection info. */
export function routeModel(prefs: RoutePrefs, split: SplitValue, info: ConnectionInfo | null, t: Translate): RouteModel {
  const live = info?.live === true;
  const wayKind: WayInKind = info?.routeKind ?? (info?.viaCdn ? 'cdn' : viaKind(prefs.routeVia));
  let wayDetail: string | null = null;
  if (live && info) {
    const site = info.disguise?.replace(/^www\./, '');
    wayDetail = info.fastest ? t('node.wayin.fastest') : site ? t('node.wayin.looks', { site }) : null;
  }
  const coverageKey = prefs.tunMode ? 'node.coverage.every' : 'node.coverage.proxy';
  const splitOn = split.mode !== 'off';
  const direct = info?.fastest === true && !info.routeKind && !info.viaCdn && wayKind === 'reality443';
  const node = (n: Omit<StopNode, 'live'>): StopNode => ({ ...n, live: live && n.on });

  const chain: StopNode[] = [
    node({ id: 'computer', kind: 'computer', label: info?.computer || t('node.computer'), detail: null, on: true }),
    node({ id: 'coverage', kind: 'coverage', label: t(coverageKey), detail: t(`${coverageKey}.detail`), on: true, options: { tunMode: prefs.tunMode } }),
    node({ id: 'ads', kind: 'ads', label: t('node.ads'), detail: t('node.ads.detail'), on: prefs.blockAds }),
    node({
      id: 'split',
      kind: 'split',
      label: t('node.split'),
      detail: splitOn ? splitSummary(split, t) : null,
      on: splitOn,
      options: { mode: split.mode, sites: split.sites, apps: split.apps },
    }),
    node({ id: 'killswitch', kind: 'killswitch', label: t('node.killswitch'), detail: t('node.killswitch.detail'), on: prefs.killSwitch }),
    node({
      id: 'wayin',
      kind: 'wayin',
      label: t(direct ? 'route.line.direct' : WAY_IN_LABELS[wayKind]),
      detail: wayDetail,
      on: true,
      options: { routeVia: prefs.routeVia, routeMode: prefs.routeMode, wayIn: wayKind },
    }),
    node({
      id: 'server',
      kind: 'server',
      label: placeLabel(info?.server) || t('node.server'),
      detail: info?.viaCdn ? t('node.server.viaCdn') : firstAddress(info?.address),
      on: true,
    }),
    node({ id: 'web', kind: 'web', label: t('node.web'), detail: null, on: true }),
  ];

  const spare: StopNode[] = [];
  for (const [kind, via, short] of SPARE_WAY_INS) {
    if (kind === wayKind) continue;
    spare.push({ id: `spare-wayin-${short}`, kind: 'wayin', label: t(WAY_IN_LABELS[kind]), detail: null, on: false, live: false, options: { routeVia: via, wayIn: kind } });
  }
  spare.push(comingSoonServer(t));
  for (const stop of chain) if (isRemovable(stop.kind) && !stop.on) spare.push(spareOf(stop));

  let liveWayIn: WayInKind | null = null;
  if (live && info) liveWayIn = info.fastest && !info.routeKind && !info.viaCdn ? 'auto' : wayKind;
  return { chain, spare, liveWayIn };
}

const comingSoonServer = (t: Translate): StopNode => ({
  id: 'spare-server-ny',
  kind: 'server',
  label: t('node.server.ny'),
  detail: t('node.soon'),
  on: false,
  live: false,
  disabled: true,
});

const spareOf = (stop: StopNode): StopNode => ({ ...stop, id: `spare-${stop.id}`, on: false, live: false });

function runningSplit(value: unknown): SplitValue {
  if (typeof value !== 'object' || value === null) return OFF_SPLIT;
  const v = value as Partial<SplitValue>;
  const list = (x: unknown) => (Array.isArray(x) ? x.map(String) : []);
  const mode = v.mode === 'exclude' || v.mode === 'include' ? v.mode : 'off';
  return { mode, sites: list(v.sites), apps: list(v.apps) };
}

/**
 * The route screen's line: the running session's route, with removable stops the user has switched
 * on since shown as coming from the next connection, and at most one way-in alternative.
 */
export function viewModel(prefs: RoutePrefs, split: SplitValue, info: ConnectionInfo | null, t: Translate): RouteModel {
  let model: RouteModel;
  const running = info?.running;
  if (!running) {
    model = routeModel(prefs, split, info, t);
  } else {
    const runningPrefs: RoutePrefs = {
      tunMode: running.tunMode === true,
      routeMode: running.routeMode === 'speed' ? 'speed' : 'stealth',
      routeVia: running.routeVia,
      killSwitch: running.killSwitch === true,
      blockAds: running.blockAds === true,
    };
    model = routeModel(runningPrefs, runningSplit(running.split), info, t);
    const saved = routeModel(prefs, split, info ? { ...info, live: false } : null, t);
    for (const id of REMOVABLE) {
      const at = model.chain.findIndex((n) => n.id === id);
      const savedNode = saved.chain.find((n) => n.id === id);
      if (at < 0 || !savedNode || model.chain[at].on || !savedNode.on) continue;
      model.chain[at] = { ...savedNode, detail: t('node.next'), live: false, next: true };
      model.spare = model.spare.filter((n) => n.id !== `spare-${id}`);
    }
  }
  const wayIn = model.chain.find((n) => n.id === 'wayin')?.options?.wayIn;
  const available = info?.available ?? [];
  const kind = wayIn ? ALTERNATIVE_WAY_INS[wayIn].find((k) => available.includes(k)) : undefined;
  const alternative = kind ? model.spare.find((n) => n.kind === 'wayin' && n.options?.wayIn === kind) : undefined;
  model.spare = alternative ? [alternative] : [];
  return model;
}

export type RowShape = 'dot' | 'capsule' | 'end';

export type LineRow =
  | { type: 'tag'; id: string; label: string; detail: string | null }
  | { type: 'branch'; id: string; label: string; detail: string | null; next: boolean }
  | { type: 'bar'; id: string; label: string; detail: string | null; lit: boolean; next: boolean }
  | {
      type: 'stop';
      id: string;
      label: string;
      detail: string | null;
      shape: RowShape;
      lit: boolean;
      next: boolean;
      figure: string | null;
      alt?: string;
      altColour?: ColourToken;
    };

/** The rows of the route screen's line, and the row after which a chain route turns to its exit. */
export function viewRows(
  model: RouteModel,
  figures: Readonly<Record<string, string>>,
  exit: string | null | undefined,
): { rows: LineRow[]; turnAfter: number | null } {
  const wayIn = model.chain.find((n) => n.id === 'wayin');
  const isChain = wayIn?.options?.wayIn === 'chain';
  const alternative = model.spare[0];
  const on = model.chain.filter((n) => n.on);
  const tags: LineRow[] = on.filter((n) => n.kind === 'coverage').map((n) => ({ type: 'tag', id: n.id, label: n.label, detail: n.detail }));
  const rows: LineRow[] = [...tags];
  let turnAfter: number | null = null;
  for (const n of on) {
    const next = n.next === true;
    if (n.kind === 'coverage') continue;
    if (n.kind === 'split') {
      rows.push({ type: 'branch', id: n.id, label: n.label, detail: n.detail, next });
      continue;
    }
    if (n.kind === 'killswitch') {
      rows.push({ type: 'bar', id: n.id, label: n.label, detail: n.detail, lit: n.live, next });
      continue;
    }
    const shape: RowShape = n.kind === 'wayin' || (isChain && n.kind === 'server') ? 'capsule' : n.kind === 'web' ? 'end' : 'dot';
    const row: LineRow = { type: 'stop', id: n.id, label: n.label, detail: n.detail, shape, lit: n.live, next, figure: figures[n.id] ?? null };
    if (n.kind === 'wayin' && alternative) {
      row.alt = alternative.label;
      row.altColour = ROUTE_COLOURS[alternative.options?.wayIn ?? 'auto'].colour;
    }
    rows.push(row);
    if (n.kind === 'server' && isChain) {
      turnAfter = rows.length - 1;
      const exitName = exit?.trim();
      if (exitName) rows.push({ type: 'stop', id: 'exit', label: exitName, detail: null, shape: 'dot', lit: n.live, next: false, figure: null });
    }
  }
  return { rows, turnAfter };
}

export interface Draft {
  prefs: RoutePrefs;
  split: SplitValue;
  /** The last include or exclude mode chosen, restored when split tunnelling is switched on again. */
  splitMode: SplitMode | null;
}

/** The editor's line: the draft's route, nothing lit, the way in as the preference names it. */
export function editorModel(draft: Draft, info: ConnectionInfo | null, t: Translate, removedOrder: readonly string[] = []): RouteModel {
  const base = routeModel(draft.prefs, draft.split, info, t);
  const via = draft.prefs.routeVia;
  const chain = base.chain.map((n): StopNode => {
    if (n.id === 'wayin') {
      return { ...n, live: false, label: t(VIA_LABELS[via]), detail: t(`${VIA_LABELS[via]}.detail`), options: { ...n.options, wayIn: viaKind(via) } };
    }
    if (n.id === 'split' && !n.on && draft.splitMode) return { ...n, live: false, options: { ...n.options, mode: draft.splitMode } };
    return { ...n, live: false };
  });
  const spare: StopNode[] = [];
  for (const [alt, short] of EDITOR_SPARE_WAY_INS) {
    if (alt !== via) spare.push({ id: `spare-wayin-${short}`, kind: 'wayin', label: t(VIA_LABELS[alt]), detail: null, on: false, live: false, options: { routeVia: alt, wayIn: viaKind(alt) } });
  }
  const otherCoverage = draft.prefs.tunMode ? 'node.coverage.proxy' : 'node.coverage.every';
  spare.push({ id: 'spare-coverage', kind: 'coverage', label: t(otherCoverage), detail: t(`${otherCoverage}.detail`), on: false, live: false, options: { tunMode: !draft.prefs.tunMode } });
  // Removed stops wait in the tray in the order they were taken off.
  const off = chain.filter((n) => isRemovable(n.kind) && !n.on);
  const rank = (id: string) => {
    const at = removedOrder.indexOf(id);
    return at < 0 ? -1 : at;
  };
  off.sort((a, b) => rank(a.id) - rank(b.id));
  spare.push(...off.map(spareOf));
  spare.push(comingSoonServer(t));
  return { chain, spare, liveWayIn: null };
}

/** The draft with a removable stop switched on or off; unchanged for any other stop. */
export function setStop(draft: Draft, id: string, on: boolean): Draft {
  const bare = id.replace(/^spare-/, '');
  const prefs = draft.prefs;
  switch (bare) {
    case 'ads':
      return prefs.blockAds === on ? draft : { ...draft, prefs: { ...prefs, blockAds: on } };
    case 'killswitch':
      return prefs.killSwitch === on ? draft : { ...draft, prefs: { ...prefs, killSwitch: on } };
    case 'split': {
      if ((draft.split.mode !== 'off') === on) return draft;
      const mode: SplitMode = on ? (draft.splitMode ?? 'exclude') : 'off';
      return { ...draft, split: { ...draft.split, mode }, splitMode: on ? mode : draft.splitMode };
    }
    default:
      return draft;
  }
}

export interface Problem {
  nodeId: string;
  message: string;
}

/** What keeps the editor's route from being saved, in the order it is reported. */
export function routeProblems(draft: Draft, info: ConnectionInfo | null): Problem[] {
  const available = info?.available ?? [];
  const problems: Problem[] = [];
  const via = draft.prefs.routeVia;
  if (via === 'cdn' && !available.includes('cdn')) problems.push({ nodeId: 'wayin', message: 'route.err.noCdn' });
  if (!isOffered(via, available)) problems.push({ nodeId: 'wayin', message: 'route.err.notOffered' });
  const split = draft.split;
  if (split.mode === 'include' && split.sites.length === 0 && split.apps.length === 0) problems.push({ nodeId: 'split', message: 'route.err.includeEmpty' });
  if (draft.prefs.killSwitch && !draft.prefs.tunMode) problems.push({ nodeId: 'killswitch', message: 'route.err.killNeedsEvery' });
  return problems;
}
