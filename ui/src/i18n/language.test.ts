import { describe, expect, it } from 'vitest';
import { startLanguage } from './language';

describe('startLanguage', () => {
  it.each([
    // native setting, the page's own choice, language shown, native side told
    ['ru', 'en', 'ru', false],
    ['zh', 'ru', 'zh', false],
    ['en', 'en', 'en', false],
    ['en', 'ru', 'ru', true],
    ['de', 'en', 'en', true],
    [undefined, 'zh', 'zh', true],
    ['RU', 'en', 'en', true],
  ] as const)('native %j with the page choosing %s shows %s (told: %s)', (native, page, lang, tell) => {
    expect(startLanguage(native, page)).toEqual({ lang, tell });
  });
});
