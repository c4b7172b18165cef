// One track per server the network test tries, named and coloured after its way in.
import type { ColourToken } from '../route/colours';
import { STAGES, type Stage, type TestRoute, type TestWay } from './testResult';

export interface Track {
  index: number;
  route: string;
  /** The text key of the way in's name; none when the route text names it better. */
  label: string | null;
  colour: ColourToken;
  stage: Stage;
}

/** How much of the track line a stage draws. */
export const STAGE_REACH: Readonly<Record<Stage, number>> = { no_tcp: 0.2, no_tls: 0.45, no_data: 0.75, passed: 1 };

function portOf(route: string): number | null {
  const at = route.indexOf('port ');
  if (at < 0) return null;
  const digits = /^\d+/.exec(route.slice(at + 'port '.length));
  return digits ? Number(digits[0]) : null;
}

export function wayInOf(route: string): { label: string | null; colour: ColourToken } {
  if (route.includes('CDN')) return { label: 'node.wayin.cdn', colour: 'cdn' };
  if (route.startsWith('Hysteria (scrambled)')) return { label: 'node.wayin.stealthHy', colour: 'hy' };
  if (route.startsWith('Hysteria')) return { label: 'node.wayin.hysteria', colour: 'hy' };
  const port = portOf(route);
  if (port === 443) return { label: 'node.wayin.443', colour: 'p443' };
  if (port === 8443) return { label: 'node.wayin.8443', colour: 'p8443' };
  return { label: null, colour: 'plain' };
}

/**
 * The tracks of a test's routes, one per server in the order first met. A server tried several
 * ways shows the furthest stage any of them reached. A label two servers would share is dropped
 * from both, so each shows its own route text.
 */
export function testTracks(routes: readonly TestRoute[]): Track[] {
  const tracks: Track[] = [];
  const byIndex = new Map<number, Track>();
  for (const { route, route_index: index, stage } of routes) {
    const known = byIndex.get(index);
    if (known) {
      if (STAGES.indexOf(stage) > STAGES.indexOf(known.stage)) known.stage = stage;
      continue;
    }
    const track: Track = { index, route, ...wayInOf(route), stage };
    byIndex.set(index, track);
    tracks.push(track);
  }
  const uses = new Map<string, number>();
  for (const { label } of tracks) if (label) uses.set(label, (uses.get(label) ?? 0) + 1);
  for (const track of tracks) if (track.label && uses.get(track.label)! > 1) track.label = null;
  return tracks;
}

/** The tracks drawn while a test runs, from the servers it will try. */
export const pendingTracks = (ways: readonly TestWay[]): Track[] => testTracks(ways.map((way) => ({ ...way, stage: 'passed' })));
