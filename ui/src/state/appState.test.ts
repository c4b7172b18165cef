import { describe, expect, it } from 'vitest';
import { sameRecord } from './appState';

const ACCOUNT = { username: 'u', status: 'active', used_traffic: 3, data_limit: 50, expire: 0 };

describe('an account refresh keeps the account it already has', () => {
  it.each([
    ['the same values in another object', { ...ACCOUNT }, true],
    ['the same values in another order', { expire: 0, data_limit: 50, used_traffic: 3, status: 'active', username: 'u' }, true],
    ['more traffic used', { ...ACCOUNT, used_traffic: 4 }, false],
    ['another status', { ...ACCOUNT, status: 'limited' }, false],
    ['an expiry given as a date text', { ...ACCOUNT, expire: '1970-01-01' }, false],
    ['a limit that became null', { ...ACCOUNT, data_limit: null }, false],
    ['a field dropped', { username: 'u', status: 'active', used_traffic: 3, data_limit: 50 }, false],
    ['a field added', { ...ACCOUNT, note: 'x' }, false],
    ['a field renamed', { username: 'u', status: 'active', used_traffic: 3, data_limit: 50, expires: 0 }, false],
    ['none', null, false],
  ])('%s', (_, reply, same) => {
    expect(sameRecord(ACCOUNT, reply)).toBe(same);
  });

  it('takes the first reply when it has none yet', () => {
    expect(sameRecord(null, ACCOUNT)).toBe(false);
    expect(sameRecord(null, null)).toBe(true);
  });
});
