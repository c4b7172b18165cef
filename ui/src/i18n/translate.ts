import { en } from './texts/en';
import { ru } from './texts/ru';
import { zh } from './texts/zh';

export type Lang = 'en' | 'zh' | 'ru';
export const LANGS: readonly Lang[] = ['en', 'zh', 'ru'];

export type Values = Readonly<Record<string, string | number>>;

export const TABLES: Readonly<Record<Lang, Readonly<Record<string, string>>>> = { en, zh, ru };

const pluralRules = new Map<Lang, Intl.PluralRules>();

function pluralCategory(lang: Lang, n: number): string {
  let rules = pluralRules.get(lang);
  if (!rules) {
    rules = new Intl.PluralRules(lang);
    pluralRules.set(lang, rules);
  }
  return rules.select(n);
}

export function hasText(lang: Lang, key: string): boolean {
  return Object.hasOwn(TABLES[lang], key);
}

/**
 * The text of a key in a language, falling back to English and then to the key itself. A key that
 * no table holds but whose values carry `n` is a plural family: the member for the plural category
 * of `n` in that language, else its ".other" member. Each named value fills the first occurrence of
 * its placeholder.
 */
export function translate(lang: Lang, key: string, values?: Values): string {
  let textKey = key;
  if (values && Object.hasOwn(values, 'n') && !hasText(lang, key) && !hasText('en', key)) {
    const form = `${key}.${pluralCategory(lang, Number(values.n))}`;
    textKey = hasText(lang, form) ? form : `${key}.other`;
  }
  let text = hasText(lang, textKey) ? TABLES[lang][textKey] : hasText('en', textKey) ? en[textKey] : textKey;
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      // A function replacement keeps "$" sequences in the value literal.
      text = text.replace(`{${name}}`, () => String(value));
    }
  }
  return text;
}

export type Translate = (key: string, values?: Values) => string;

export const translatorFor =
  (lang: Lang): Translate =>
  (key, values) =>
    translate(lang, key, values);
