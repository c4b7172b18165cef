import { describe, expect, it } from 'vitest';
import type { Stage, TestRoute } from './testResult';
import { pendingTracks, testTracks, wayInOf } from './tracks';

const route = (text: string, index: number, stage: Stage): TestRoute => ({ route: text, route_index: index, stage });

describe('way in of a route text', () => {
  it.each([
    ['XHTTP via CDN, port 443', 'node.wayin.cdn', 'cdn'],
    ['Hysteria (scrambled), port 8443', 'node.wayin.stealthHy', 'hy'],
    ['Hysteria, port 443', 'node.wayin.hysteria', 'hy'],
    ['Vision, port 443', 'node.wayin.443', 'p443'],
    ['XHTTP, port 8443', 'node.wayin.8443', 'p8443'],
    ['TCP, port 4430', null, 'plain'],
    ['Vision, port 80, port 443', null, 'plain'],
    ['Vision', null, 'plain'],
  ])('%s', (text, label, colour) => {
    expect(wayInOf(text)).toEqual({ label, colour });
  });
});

describe('test tracks', () => {
  it('show each server once, at the furthest stage any of its ways reached', () => {
    const tracks = testTracks([
      route('Vision, port 443', 0, 'no_tcp'),
      route('XHTTP, port 8443', 1, 'passed'),
      route('Vision, port 443', 0, 'no_data'),
      route('XHTTP, port 8443', 1, 'no_tls'),
    ]);
    expect(tracks.map((t) => [t.index, t.label, t.stage])).toEqual([
      [0, 'node.wayin.443', 'no_data'],
      [1, 'node.wayin.8443', 'passed'],
    ]);
  });

  it('drop a label two servers share, keeping their colours', () => {
    const tracks = testTracks([
      route('Hysteria, port 443', 0, 'no_tcp'),
      route('Hysteria, port 8443', 1, 'no_tcp'),
      route('XHTTP via CDN, port 443', 2, 'passed'),
    ]);
    expect(tracks.map((t) => [t.route, t.label, t.colour])).toEqual([
      ['Hysteria, port 443', null, 'hy'],
      ['Hysteria, port 8443', null, 'hy'],
      ['XHTTP via CDN, port 443', 'node.wayin.cdn', 'cdn'],
    ]);
  });

  it('while running, draw one track per server the test will try', () => {
    const tracks = pendingTracks([
      { route: 'Vision, port 443', route_index: 0 },
      { route: 'Hysteria, port 443', route_index: 1 },
    ]);
    expect(tracks.map((t) => [t.index, t.label, t.colour])).toEqual([
      [0, 'node.wayin.443', 'p443'],
      [1, 'node.wayin.hysteria', 'hy'],
    ]);
  });
});
