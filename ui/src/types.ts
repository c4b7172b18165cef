// Records exchanged with the native side, as the commands and events deliver them.

export type ConnectionState = 'disconnected' | 'connecting' | 'connected' | 'reconnecting' | 'error';

export interface ConnectedDetail {
  since: number;
  server: string;
  address: string;
}

export type CoreStatus =
  | { state: 'disconnected' | 'connecting'; detail?: undefined }
  | { state: 'connected'; detail: ConnectedDetail }
  | { state: 'reconnecting'; detail: { attempt: number } }
  | { state: 'error'; detail: string };

export interface Account {
  username: string;
  status: string;
  used_traffic: number;
  data_limit?: number | null;
  expire?: unknown;
}

export type RouteKind = 'reality443' | 'xhttp8443' | 'cdn' | 'hysteria' | 'stealthHy' | 'hybrid' | 'chain';
export type RouteVia = 'auto' | 'direct' | 'cdn' | 'hysteria' | 'stealthHy' | 'hybrid' | 'chain';

export interface RunningSettings {
  tunMode: boolean;
  routeMode: string;
  routeVia: RouteVia;
  killSwitch: boolean;
  blockAds: boolean;
  split: unknown;
}

export interface ConnectionInfo {
  live: boolean;
  routeKind: RouteKind | null;
  viaCdn: boolean;
  fastest: boolean;
  disguise: string | null;
  latencyMs: number | null;
  server: string | null;
  address: string | null;
  sinceMs: number | null;
  running: RunningSettings | null;
  available: string[];
  computer: string;
  exit: string | null;
  hybridRail: 'reality' | 'hysteria' | null;
}

export interface Notice {
  id: string;
  text: string;
}

export interface Places {
  places: readonly string[];
  place: string | null;
}

export interface UpdateInfo {
  version: string;
  notes: string | null;
}

export interface Prefs {
  debug?: boolean;
  routeVia?: RouteVia | '';
  [key: string]: unknown;
}
