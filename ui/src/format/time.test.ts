// A zone with a daylight-saving change, so that day counts across a 23-hour day are exercised.
process.env.TZ = 'Europe/Berlin';

import { describe, expect, it } from 'vitest';
import { calendarDays, daysLeft, expiryFraction, formatClock, formatDate, parseExpiry, planEnd } from './time';

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe('expiry', () => {
  it.each([
    [null, null],
    [undefined, null],
    ['', null],
    [0, null],
    ['not a date', null],
    [{}, null],
    [1735689600, '2025-01-01T00:00:00.000Z'],
    ['1735689600', '2025-01-01T00:00:00.000Z'],
    ['2025-03-04T10:00:00Z', '2025-03-04T10:00:00.000Z'],
  ])('parseExpiry(%j)', (expire, iso) => {
    expect(parseExpiry(expire)?.toISOString() ?? null).toBe(iso);
  });
});

describe('days', () => {
  it('runs in a zone whose clocks change', () => {
    expect(new Date(2025, 2, 29).getTimezoneOffset()).not.toBe(new Date(2025, 2, 31).getTimezoneOffset());
  });

  it.each([
    ['later the same day', at(2025, 5, 10, 9), at(2025, 5, 10, 23), 0],
    ['just after midnight', at(2025, 5, 10, 23, 59), at(2025, 5, 11, 0, 1), 1],
    ['three calendar days', at(2025, 5, 10, 22), at(2025, 5, 13, 1), 3],
    ['across the 23-hour day', at(2025, 3, 29, 12), at(2025, 3, 31, 0, 30), 2],
    ['across the 25-hour day', at(2025, 10, 25, 12), at(2025, 10, 27, 0, 30), 2],
  ])('counts %s', (_name, from, to, days) => {
    expect(calendarDays(from, to)).toBe(days);
    expect(daysLeft(new Date(to), from)).toBe(days);
  });

  it('never counts below zero', () => {
    expect(daysLeft(new Date(at(2025, 5, 1)), at(2025, 5, 9))).toBe(0);
  });

  it('fills the expiry meter as the days run out', () => {
    expect(expiryFraction(30)).toBe(0);
    expect(expiryFraction(45)).toBe(0);
    expect(expiryFraction(0)).toBe(1);
    expect(expiryFraction(15)).toBe(0.5);
  });
});

describe('planEnd', () => {
  const now = at(2025, 5, 10, 12);
  it.each([
    ['no expiry', 'active', null, null],
    ['no expiry but expired', 'expired', null, { ended: true }],
    ['a passed expiry', 'active', new Date(now - 1000), { ended: true }],
    ['an expiry right now', 'active', new Date(now), { ended: true }],
    ['later today', 'active', new Date(at(2025, 5, 10, 23)), { ended: false, days: 0 }],
    ['tomorrow', 'on_hold', new Date(at(2025, 5, 11, 1)), { ended: false, days: 1 }],
    ['a future expiry but status expired', 'expired', new Date(at(2025, 6, 1)), { ended: true }],
  ])('%s', (_name, status, expiry, end) => {
    expect(planEnd(status, expiry, now)).toEqual(end);
  });
});

describe('display', () => {
  it.each([
    [0, '00:00:00'],
    [-5000, '00:00:00'],
    [59_999, '00:00:59'],
    [3_723_000, '01:02:03'],
    [25 * 3600 * 1000, '25:00:00'],
    [100 * 3600 * 1000 + 1500, '100:00:01'],
  ])('formatClock(%s) is %s', (ms, text) => {
    expect(formatClock(ms)).toBe(text);
  });

  it('writes dates in the language locale', () => {
    const date = new Date(2025, 2, 4);
    expect(formatDate(date, 'en')).toBe('4 Mar 2025');
    expect(formatDate(date, 'zh')).toBe('2025年3月4日');
    expect(formatDate(date, 'ru')).toMatch(/^4 мар.* 2025/);
  });
});
