import { describe, expect, it } from 'vitest';
import { addEntries, checkEntry, exportStamp, formatLine, keepNewest, type Line, type LogEntry, MAX_LINES, mergeBacklog, pushEntries } from './termLog';

const entry = (at: number, msg: string, src = 'app', level = 'info'): LogEntry => ({ at, src, level, msg });

describe('terminal log', () => {
  it('numbers entries in arrival order and keeps the newest 2000', () => {
    const counter = { next: 0 };
    const first = addEntries([], [entry(1, 'a'), entry(2, 'b')], counter);
    expect(first.map((l) => l.id)).toEqual([1, 2]);
    const many = addEntries(first, Array.from({ length: MAX_LINES + 5 }, (_, i) => entry(10 + i, `m${i}`)), counter);
    expect(many).toHaveLength(MAX_LINES);
    expect(many[0].msg).toBe('m5');
    expect(many.at(-1)?.id).toBe(MAX_LINES + 7);
  });

  it('appends a burst in place, bounded between two cuts, and keeps the newest 2000 at the cut', () => {
    const counter = { next: 0 };
    const list: Line[] = [];
    for (let i = 0; i < 3 * MAX_LINES + 7; i++) {
      pushEntries(list, [entry(i, `m${i}`)], counter);
      expect(list.length).toBeLessThan(2 * MAX_LINES);
    }
    keepNewest(list);
    expect(list).toHaveLength(MAX_LINES);
    expect(list.at(-1)).toMatchObject({ msg: `m${3 * MAX_LINES + 6}`, id: 3 * MAX_LINES + 7 });
    expect(list[0].msg).toBe(`m${2 * MAX_LINES + 7}`);
  });

  it('places live entries after the backlog, dropping those it already holds', () => {
    const counter = { next: 0 };
    const live = addEntries([], [entry(5, 'same'), entry(5, 'same', 'xray'), entry(5, 'same', 'app', 'warn'), entry(9, 'new')], counter);
    const merged = mergeBacklog([entry(1, 'old'), entry(5, 'same')], live, counter);
    expect(merged.map((l) => [l.src, l.level, l.msg])).toEqual([
      ['app', 'info', 'old'],
      ['app', 'info', 'same'],
      ['xray', 'info', 'same'],
      ['app', 'warn', 'same'],
      ['app', 'info', 'new'],
    ]);
  });

  it('aligns the message column 26 characters in', () => {
    const at = new Date(2025, 4, 10, 9, 5, 7).getTime();
    expect(formatLine(entry(at, 'hello', 'xray', 'warn'))).toBe('09:05:07  xray     warn   hello');
    expect(formatLine(entry(at, 'x')).indexOf('x', 10)).toBe(26);
  });

  it.each([
    [{ label: 'DNS', state: 'bad', detail: "can't look up site names" }, 'error', "check DNS: failed (can't look up site names)"],
    [{ label: 'Internet', state: 'ok', detail: '' }, 'info', 'check Internet: passed'],
    [{ label: 'Clock', state: 'warn', detail: '3 min off' }, 'warn', 'check Clock: warning (3 min off)'],
  ])('words a check: %o', (check, level, msg) => {
    expect(checkEntry(check, 7)).toEqual({ at: 7, src: 'term', level, msg });
  });

  it('stamps an export with the local time', () => {
    expect(exportStamp(new Date(2025, 0, 31, 23, 59, 9))).toBe('20250131-235909');
  });
});
