import { describe, expect, it } from 'vitest';
import { formatGb, formatSize, formatUsage, usageFraction, usageText } from './size';

const MIB = 1024 ** 2;
const GIB = 1024 ** 3;

describe('sizes', () => {
  it.each([
    [0, '0 MB'],
    [499.4 * MIB, '499 MB'],
    [GIB - 1, '1024 MB'],
    [GIB, '1.0 GB'],
    [9.94 * GIB, '9.9 GB'],
    [12.4 * GIB, '12 GB'],
    [12.5 * GIB, '13 GB'],
  ])('formatSize(%s) is %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it('formats whole gigabytes without a unit', () => {
    expect(formatGb(0)).toBe('0');
    expect(formatGb(3 * GIB)).toBe('3.0');
    expect(formatGb(50 * GIB)).toBe('50');
  });
});

describe('usage', () => {
  it.each([
    ['en', 3 * GIB, 50 * GIB, '3.0 of 50 GB'],
    ['en', 500 * MIB, 50 * GIB, '500 MB of 50 GB'],
    ['en', 500 * MIB, null, '500 MB used'],
    ['en', 500 * MIB, 0, '500 MB used'],
    ['zh', 3 * GIB, 50 * GIB, '3.0 / 50 GB'],
    ['zh', 20 * GIB, undefined, '已用 20 GB'],
    ['ru', 3 * GIB, 50 * GIB, '3.0 из 50 GB'],
    ['ru', 0, null, '0 MB использовано'],
  ] as const)('in %s, %s of %s reads %s', (lang, used, limit, text) => {
    expect(formatUsage(used, limit, lang)).toBe(text);
  });

  it('gives the note line the amount alone without a limit', () => {
    expect(usageText(0, null, 'en')).toBe('0 MB');
    expect(usageText(3 * GIB, 50 * GIB, 'en')).toBe('3.0 of 50 GB');
  });

  it('measures the share of the limit, capped at the whole', () => {
    expect(usageFraction(5, 10)).toBe(0.5);
    expect(usageFraction(15, 10)).toBe(1);
    expect(usageFraction(5, 0)).toBeNull();
    expect(usageFraction(5, null)).toBeNull();
  });
});
