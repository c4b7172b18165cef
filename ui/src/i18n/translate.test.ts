import { describe, expect, it } from 'vitest';
import { type Lang, translate } from './translate';

describe('translate', () => {
  it.each<[Lang, number, string]>([
    ['en', 1, '1 app'],
    ['en', 2, '2 apps'],
    ['en', 0, '0 apps'],
    ['zh', 1, '1 个应用'],
    ['zh', 5, '5 个应用'],
    ['ru', 1, '1 приложение'],
    ['ru', 3, '3 приложения'],
    ['ru', 5, '5 приложений'],
    ['ru', 11, '11 приложений'],
    ['ru', 21, '21 приложение'],
    ['ru', 1.5, '1.5 приложения'],
  ])('picks the plural form in %s for %s', (lang, n, text) => {
    expect(translate(lang, 'node.apps', { n })).toBe(text);
  });

  it('uses ".other" when the language has no member for the category', () => {
    expect(translate('ru', 'node.split.exclude', { n: 1, what: '1 сайт' })).toBe('В обход VPN: 1 сайт');
    expect(translate('en', 'node.split.exclude', { n: 1, what: '1 site' })).toBe('1 site skips the VPN');
    expect(translate('en', 'node.split.exclude', { n: 2, what: '1 site and 1 app' })).toBe('1 site and 1 app skip the VPN');
  });

  it('takes a key that exists as it is, even with a count', () => {
    expect(translate('en', 'home.planEnds', { n: 2 })).toBe('Your plan ends in 2 days');
  });

  it('falls back to English, then to the key', () => {
    expect(translate('zh', 'node.apps.one', { n: 1 })).toBe('1 app');
    expect(translate('ru', 'no.such.key')).toBe('no.such.key');
    expect(translate('en', 'constructor')).toBe('constructor');
    expect(translate('en', 'toString', { n: 1 })).toBe('toString.other');
  });

  it('fills the first occurrence of each placeholder only, literally', () => {
    expect(translate('en', 'node.and', { a: '{b}', b: 'x' })).toBe('x and {b}');
    expect(translate('en', 'route.alt', { name: '$& $1 $$' })).toBe('or $& $1 $$');
    expect(translate('en', 'nt.elapsed')).toBe('{n} s');
  });
});
