import { describe, expect, it } from 'vitest';
import { classifyTestError, howLine, readResult, reportAvailable, type Stage, verdictNote } from './testResult';

const blocked = (...stages: Stage[]) => ({
  outcome: 'blocked' as const,
  routes: stages.map((stage, i) => ({ route: 'Vision, port 443', route_index: i, stage })),
});

describe('a failed test', () => {
  it.each([
    ['internal: network test not available', 'unavailable'],
    ['already connected or connecting', 'inUse'],
    ['Error: already connected or connecting', 'inUse'],
    ['core failed to start: exit 23', 'uncertain'],
    ['', 'uncertain'],
  ])('%j gives %s', (text, outcome) => {
    expect(classifyTestError(text)).toBe(outcome);
  });
});

describe('how this network blocks', () => {
  it.each([
    [['no_tls', 'no_tls', 'no_tls', 'no_tcp', 'no_tcp', 'no_tcp'], 'nt.how.no_tcp'],
    [['no_data', 'no_tls', 'no_data'], 'nt.how.no_data'],
    [['passed', 'no_tls'], 'nt.how.no_tls'],
    [['passed'], null],
    [[], null],
  ] as [Stage[], string | null][])('%j gives %s', (stages, line) => {
    expect(howLine(blocked(...stages))).toBe(line);
  });

  it('is the note of a blocked verdict only', () => {
    expect(verdictNote(blocked('no_tcp'))).toBe('nt.how.no_tcp');
    expect(verdictNote({ ...blocked('no_tcp'), outcome: 'uncertain' })).toBeNull();
    expect(verdictNote({ outcome: 'cdn_only', routes: [] })).toBe('nt.cdnOnlyNote');
  });
});

describe('the reply of the test', () => {
  it('keeps the routes it can draw and reads an unknown verdict as uncertain', () => {
    const read = readResult({
      outcome: 'maybe',
      routes: [
        { route: 'Vision, port 443', route_index: 0, stage: 'no_tcp', split: false, kind: 'reset', ms: 3, log: [] },
        { route: 'Vision, port 443', route_index: 0, stage: 'sideways' },
        { route: 'XHTTP, port 8443', stage: 'passed' },
      ],
    });
    expect(read.outcome).toBe('uncertain');
    expect(read.routes.map((r) => r.stage)).toEqual(['no_tcp']);
    expect(readResult(null)).toEqual({ outcome: 'uncertain', routes: [] });
  });

  it('offers the report only when there is one and the test exists', () => {
    expect(reportAvailable('blocked', 'velmora network report\n')).toBe(true);
    expect(reportAvailable('blocked', '')).toBe(false);
    expect(reportAvailable('unavailable', 'an older report\n')).toBe(false);
  });
});
