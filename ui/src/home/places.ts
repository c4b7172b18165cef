import { LOCALES } from '../i18n/locales';
import type { Lang } from '../i18n/translate';
import type { Places, RouteVia } from '../types';

/** Locations announced but not yet offered. */
export const COMING_SOON: readonly string[] = ['New York, US'];

export interface PlaceRow {
  place: string | null;
  checked: boolean;
  soon: boolean;
  missing: boolean;
}

export function placeRows(places: readonly string[], chosen: string | null): PlaceRow[] {
  const rows: PlaceRow[] = [{ place: null, checked: chosen === null, soon: false, missing: false }];
  for (const place of places) rows.push({ place, checked: place === chosen, soon: false, missing: false });
  if (chosen !== null && !places.includes(chosen)) rows.push({ place: chosen, checked: true, soon: false, missing: true });
  for (const place of COMING_SOON) {
    if (!places.includes(place) && place !== chosen) rows.push({ place, checked: false, soon: true, missing: false });
  }
  return rows;
}

export interface ChainPair {
  from: string;
  to: string;
}

/** The fixed entry and exit of a chain route, when the way in is a chain and both are known. */
export function chainPlaces(
  routeVia: RouteVia | undefined,
  server: string | null | undefined,
  exit: string | null | undefined,
  places: Places | null,
): ChainPair | null {
  if (routeVia !== 'chain') return null;
  if (server && exit) return { from: server, to: exit };
  const list = places?.places ?? [];
  return list.length > 1 ? { from: list[0], to: list[1] } : null;
}

export function cityOf(place: string): string {
  return place.split(',')[0].trim();
}

export function countryCodeOf(place: string): string | null {
  const comma = place.lastIndexOf(',');
  if (comma < 0) return null;
  const code = place.slice(comma + 1).trim().toUpperCase();
  return code === '' ? null : code;
}

/** The localised name of the place's country, or its code when the name can't be found. */
export function countryNameOf(place: string, lang: Lang): string | null {
  const code = countryCodeOf(place);
  if (!code) return null;
  try {
    return new Intl.DisplayNames([LOCALES[lang]], { type: 'region' }).of(code) || code;
  } catch {
    return code;
  }
}
