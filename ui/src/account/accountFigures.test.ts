import { describe, expect, it } from 'vitest';
import type { Account } from '../types';
import { accountFigures, daysText } from './accountFigures';

const GIB = 1024 ** 3;
const NOW = new Date('2025-05-10T12:00:00').getTime();
const HOUR = 3_600_000;
const account = (over: Partial<Account>): Account => ({ username: 'u', status: 'active', used_traffic: 0, ...over });
const at = (ms: number) => ms / 1000;

describe('account figures', () => {
  it.each([
    ['no limit', { data_limit: 0, used_traffic: 5 * GIB }, null, 0],
    ['1 % still shows a sliver', { data_limit: 100 * GIB, used_traffic: GIB }, 0.01, 0.02],
    ['exactly 90 %', { data_limit: 10 * GIB, used_traffic: 9 * GIB }, 0.9, 0.9],
    ['over the limit', { data_limit: GIB, used_traffic: 2 * GIB }, 1, 1],
  ])('data meter, %s', (_, over, fraction, fill) => {
    const figures = accountFigures(account(over), NOW);
    expect(figures.fraction).toBe(fraction);
    expect(figures.dataFill).toBeCloseTo(fill);
  });

  it.each([
    ['later today', NOW + 5 * HOUR, 0, 1],
    ['already passed', NOW - 48 * HOUR, 0, 1],
    ['three calendar days away', new Date('2025-05-13T09:00:00').getTime(), 3, 0.9],
    ['thirty days or more', NOW + 40 * 24 * HOUR, 40, 0.02],
  ])('expiry meter, %s', (_, expire, days, fill) => {
    const figures = accountFigures(account({ expire: at(expire) }), NOW);
    expect(figures.days).toBe(days);
    expect(figures.expiryFill).toBeCloseTo(fill);
  });

  it.each([
    ['active, far expiry', { status: 'active', expire: at(NOW + 30 * 24 * HOUR) }, false],
    ['active, 70 hours left', { status: 'active', expire: at(NOW + 70 * HOUR) }, true],
    ['active, exactly 72 hours left', { status: 'active', expire: at(NOW + 72 * HOUR) }, true],
    ['active, 73 hours left', { status: 'active', expire: at(NOW + 73 * HOUR) }, false],
    ['on hold without expiry', { status: 'on_hold', expire: 0 }, false],
    ['limited', { status: 'limited' }, true],
    ['a status the client does not know', { status: 'paused' }, true],
  ])('renewal urgency, %s', (_, over, urgent) => {
    expect(accountFigures(account(over), NOW).urgent).toBe(urgent);
  });

  it('has no expiry for 0, an empty text or an unreadable date', () => {
    for (const expire of [0, '', null, 'soon']) expect(accountFigures(account({ expire }), NOW).days).toBeNull();
  });

  it('words the days left', () => {
    expect(daysText(null)).toBeNull();
    expect(daysText(0)).toEqual({ key: 'home.planEndsToday' });
    expect(daysText(1)).toEqual({ key: 'account.daysLeftOne' });
    expect(daysText(3)).toEqual({ key: 'account.daysLeft', values: { n: 3 } });
  });
});
