import { describe, expect, it } from 'vitest';
import { LANGS, TABLES } from './translate';

const PLURAL_SUFFIX = /\.(zero|one|two|few|many|other)$/;
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

const en = TABLES.en;
const families = new Set(
  Object.keys(en)
    .filter((key) => key.endsWith('.other'))
    .map((key) => key.slice(0, -'.other'.length)),
);
const familyOf = (key: string) => {
  const base = key.replace(PLURAL_SUFFIX, '');
  return base !== key && families.has(base) ? base : null;
};

describe('text tables', () => {
  it('hold every English key in each language, plural members aside', () => {
    for (const lang of LANGS) {
      const missing = Object.keys(en).filter((key) => !familyOf(key) && !Object.hasOwn(TABLES[lang], key));
      expect(missing, lang).toEqual([]);
    }
  });

  it('give every plural family the forms each language needs', () => {
    for (const lang of LANGS) {
      const categories = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
      for (const family of families) {
        expect(Object.hasOwn(TABLES[lang], `${family}.other`), `${lang} ${family}.other`).toBe(true);
        const forms = categories.filter((c) => Object.hasOwn(TABLES[lang], `${family}.${c}`));
        // A family either varies with the count in every form or reads the same for all.
        if (forms.length > 1) expect(forms.sort(), `${lang} ${family}`).toEqual([...categories].sort());
      }
      const unknown = Object.keys(TABLES[lang]).filter((key) => !Object.hasOwn(en, key) && !familyOf(key));
      expect(unknown, lang).toEqual([]);
    }
  });

  it('keep the placeholders of the English text', () => {
    for (const lang of LANGS) {
      for (const [key, text] of Object.entries(TABLES[lang])) {
        const family = familyOf(key);
        const english = Object.hasOwn(en, key) ? en[key] : en[`${family}.other`];
        expect(placeholders(text), `${lang} ${key}`).toEqual(placeholders(english));
      }
    }
  });

  it('are single lines with the one-character ellipsis', () => {
    for (const lang of LANGS) {
      for (const [key, text] of Object.entries(TABLES[lang])) {
        expect(text, `${lang} ${key}`).not.toMatch(/\n|\.\.\./);
        expect(text.trim(), `${lang} ${key}`).toBe(text);
      }
    }
  });
});
