import { describe, expect, it } from 'vitest';
import { rowWindow } from './rowWindow';

const rows = (n: number, h = 20) => Array.from({ length: n }, () => h);

describe('rows in view', () => {
  it.each([
    // heights, top, view height, spare → first, end, above, below
    ['the start', rows(2000), 0, 100, 2, [0, 7, 0, 1993 * 20]],
    ['the middle', rows(2000), 1000, 100, 2, [48, 57, 48 * 20, 1943 * 20]],
    ['the end, asked as Infinity', rows(2000), Infinity, 100, 2, [1993, 2000, 1993 * 20, 0]],
    ['past the end, clamped', rows(10), 5000, 100, 0, [5, 10, 100, 0]],
    ['a list shorter than the view', rows(3), Infinity, 100, 2, [0, 3, 0, 0]],
    ['an empty list', [], 0, 100, 2, [0, 0, 0, 0]],
    ['a view not measured yet', rows(50), Infinity, 0, 0, [49, 50, 980, 0]],
    ['a wrapped row taller than the view', [20, 300, 20], 40, 100, 0, [1, 2, 20, 20]],
  ])('draws only what meets %s', (_, heights, top, height, spare, expected) => {
    const w = rowWindow(heights as number[], top as number, height as number, spare as number);
    expect([w.first, w.end, w.above, w.below]).toEqual(expected);
  });

  it('keeps the spacers and the drawn rows at the list height', () => {
    const heights = Array.from({ length: 500 }, (_, i) => 18 + (i % 3) * 19);
    const total = heights.reduce((a, b) => a + b, 0);
    for (const top of [0, 777, 5000, Infinity]) {
      const w = rowWindow(heights, top, 300, 5);
      const drawn = heights.slice(w.first, w.end).reduce((a, b) => a + b, 0);
      expect(w.above + drawn + w.below).toBe(total);
    }
  });
});
