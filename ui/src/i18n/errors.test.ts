import { describe, expect, it } from 'vitest';
import nativeTexts from '../../../resources/error-texts.json';
import { errorKey, isBlockedError, mapErrorText } from './errors';
import { LANGS, TABLES } from './translate';

const RECOGNISED = [
  ['InvalidToken', 'err.invalidToken'],
  ['TokenNotFound', 'err.tokenNotFound'],
  ['PanelUnreachable', 'err.panelUnreachable'],
  ['NoRouteOfKind', 'err.noRouteOfKind'],
  ['AccountUnavailable', 'err.accountUnavailable'],
  ['DeviceLimit', 'err.deviceLimit'],
  ['IncludeEmpty', 'err.includeEmpty'],
] as const;

describe('error mapper', () => {
  it.each(RECOGNISED)('maps the native %s message to %s in every language', (variant, key) => {
    const message = nativeTexts[variant];
    expect(TABLES.en[key]).toBe(message);
    expect(errorKey(message)).toBe(key);
    expect(errorKey(`Error: ${message}`)).toBe(key);
    for (const lang of LANGS) {
      expect(mapErrorText(lang, message)).toBe(TABLES[lang][key]);
      expect(mapErrorText(lang, `Error:  ${message}  `)).toBe(TABLES[lang][key]);
    }
  });

  it('does not recognise a message that differs by a character', () => {
    expect(errorKey(nativeTexts.TokenNotFound.toLowerCase())).toBeNull();
    expect(mapErrorText('zh', `${nativeTexts.TokenNotFound}!`)).toBe(`${nativeTexts.TokenNotFound}!`);
  });

  it.each([
    [`${nativeTexts.Network}connection reset`, true],
    [`${nativeTexts.CoreStart}xray exited during startup. failed`, true],
    [`${nativeTexts.CoreStart}xray is missing (looked for /opt/velmora/xray, /opt/velmora/binaries/xray)`, false],
    [`Error: ${nativeTexts.Network}timeout`, true],
    [`${nativeTexts.PortInUse}1081 is in use`, false],
    ['internal: network error: nested', false],
  ])('tells a blocking error: %s', (text, blocked) => {
    expect(isBlockedError(text)).toBe(blocked);
    expect(mapErrorText('ru', text)).toBe(blocked ? TABLES.ru['err.blocked'] : text);
  });

  it.each([
    ['en', 'expired', 'Your subscription is expired.'],
    ['ru', 'disabled', 'Ваша подписка: отключён.'],
    ['zh', 'limited', '你的订阅状态为 已达流量上限。'],
    ['en', 'Frozen', 'Your subscription is frozen.'],
    ['en', 'toString', 'Your subscription is tostring.'],
  ] as const)('translates the inactive subscription in %s for %s', (lang, status, text) => {
    expect(mapErrorText(lang, `${nativeTexts.SubscriptionInactive}${status}.`)).toBe(text);
  });

  it('returns other texts cleaned and untranslated', () => {
    expect(mapErrorText('zh', '  Error: internal: update: not connected ')).toBe('internal: update: not connected');
    expect(mapErrorText('en', 'Your subscription is .')).toBe('Your subscription is .');
  });
});
