import { describe, expect, it } from 'vitest';
import nativeTexts from '../../../resources/error-texts.json';
import { translatorFor } from '../i18n/translate';
import type { Account, ConnectionInfo } from '../types';
import { mainButton, noteLine, planWarning, shownFailure } from './homeTexts';

const t = translatorFor('en');
const now = new Date(2025, 4, 10, 12).getTime();
const seconds = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime() / 1000;
const account = (over: Partial<Account> = {}): Account => ({
  username: 'u',
  status: 'active',
  used_traffic: 3 * 1024 ** 3,
  data_limit: 50 * 1024 ** 3,
  expire: 0,
  ...over,
});

describe('plan warning', () => {
  it.each([
    ['no account', null, null],
    ['no expiry', account(), null],
    ['data used up whatever the expiry', account({ status: 'limited', expire: seconds(2026, 1, 1) }), "You've used this month's data"],
    ['expired by the panel', account({ status: 'expired' }), 'Your plan has ended'],
    ['a passed expiry', account({ expire: seconds(2025, 5, 10, 11) }), 'Your plan has ended'],
    ['ending at 23:00 today', account({ expire: seconds(2025, 5, 10, 23) }), 'Your plan ends today'],
    ['ending tomorrow', account({ expire: seconds(2025, 5, 11, 1) }), 'Your plan ends tomorrow'],
    ['three calendar days away', account({ expire: seconds(2025, 5, 13, 1) }), 'Your plan ends in 3 days'],
    ['four days away', account({ expire: seconds(2025, 5, 14, 1) }), null],
    ['a date text', account({ expire: '2025-05-12T10:00:00' }), 'Your plan ends in 2 days'],
  ])('%s', (_name, acct, text) => {
    expect(planWarning(acct, now, t)).toBe(text);
  });
});

describe('note line', () => {
  const running = { tunMode: true, routeMode: 'stealth', routeVia: 'auto', killSwitch: true, blockAds: false, split: null } as const;
  const info = { running } as unknown as ConnectionInfo;

  it('shows a connection error first, short when blocked', () => {
    expect(noteLine('error', null, account(), { kind: 'blocked', text: `Error: ${nativeTexts.Network}x` }, 'en', t)).toEqual({
      text: "Couldn't get through to the server from this network.",
      tone: 'bad',
    });
    expect(noteLine('error', null, null, { kind: 'connect', text: nativeTexts.NoRouteOfKind }, 'ru', translatorFor('ru'))?.text).toMatch(
      /^Ни к одному/,
    );
  });

  it('says that a disconnect could not put the network back, in the language, the mapped error after it', () => {
    const detail = `${nativeTexts.SystemProxy}couldn't confirm normal networking was restored`;
    expect(noteLine('disconnected', null, account(), { kind: 'disconnect', text: detail }, 'en', t)).toEqual({
      text: `Disconnected, but your network settings couldn't be put back: ${detail}`,
      tone: 'bad',
    });
    const ru = translatorFor('ru');
    expect(noteLine('disconnected', null, null, { kind: 'disconnect', text: `Error: ${nativeTexts.PanelUnreachable}` }, 'ru', ru)?.text).toBe(
      `Отключено, но сетевые настройки вернуть не удалось: ${ru('err.panelUnreachable')}`,
    );
  });

  it('tells that the kill switch holds traffic while reconnecting', () => {
    expect(noteLine('reconnecting', info, account(), null, 'en', t)).toEqual({
      text: "The kill switch is holding your traffic until it's back",
      tone: 'warn',
    });
  });

  it("otherwise shows this month's data", () => {
    expect(noteLine('connected', info, account(), null, 'en', t)).toEqual({ text: '3.0 of 50 GB used this month', tone: 'dim' });
    expect(noteLine('disconnected', null, account({ data_limit: null }), null, 'en', t)?.text).toBe('3.0 GB used this month');
    expect(noteLine('disconnected', null, null, null, 'en', t)).toBeNull();
  });
});

describe('failure shown', () => {
  const refusal = `${nativeTexts.Credentials}locked`;
  const restore = 'io: Too many levels of symbolic links (os error 40)';
  it.each([
    ['a refusal while Connect is offered', 'disconnected', null, false, refusal, restore, { kind: 'connect', text: refusal }],
    ['a refusal over the last error', 'error', 'core failed', false, refusal, null, { kind: 'connect', text: refusal }],
    ['no refusal while connected', 'connected', null, false, refusal, restore, null],
    ['the status error, blocked', 'error', 'network', true, null, restore, { kind: 'blocked', text: 'network' }],
    ['a failed disconnect while disconnected', 'disconnected', null, false, null, restore, { kind: 'disconnect', text: restore }],
    ['no failed disconnect while connecting', 'connecting', null, false, null, restore, null],
    ['nothing to tell', 'disconnected', null, false, null, null, null],
  ] as const)('%s', (_name, state, statusError, blocked, connectRefusal, disconnectError, expected) => {
    expect(shownFailure(state, statusError, blocked, connectRefusal, disconnectError)).toEqual(expected);
  });
});

describe('main button', () => {
  it.each([
    ['disconnected', 'state.off', 'action.connect', 'primary', 'connect'],
    ['connecting', 'state.connecting', 'action.connecting', 'primary', null],
    ['reconnecting', 'state.reconnecting', 'action.disconnect', 'quiet', 'disconnect'],
    ['connected', 'state.on', 'action.disconnect', 'quiet', 'disconnect'],
    ['error', 'state.error', 'action.tryAgain', 'primary', 'connect'],
  ] as const)('%s', (state, stateKey, labelKey, kind, action) => {
    expect(mainButton(state)).toEqual({ stateKey, labelKey, kind, action });
  });
});
