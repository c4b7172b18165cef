import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { type Lang, type Translate, translatorFor } from './translate';

const LANG_KEY = 'velmora-lang';

function isLang(value: unknown): value is Lang {
  return value === 'en' || value === 'zh' || value === 'ru';
}

/** The language chosen from a browser language text: Chinese, Russian, else English. */
export function languageOfBrowser(browserLanguage: string | undefined): Lang {
  const lower = (browserLanguage || 'en').toLowerCase();
  if (lower.startsWith('zh')) return 'zh';
  if (lower.startsWith('ru')) return 'ru';
  return 'en';
}

export function initialLanguage(): Lang {
  try {
    const stored = localStorage.getItem(LANG_KEY);
    if (isLang(stored)) return stored;
  } catch {
    // Storage refused: fall through to the browser language.
  }
  return languageOfBrowser(navigator.language);
}

export function saveLanguage(lang: Lang): void {
  try {
    localStorage.setItem(LANG_KEY, lang);
  } catch {
    // The choice then lasts for this session only.
  }
}

export interface LanguageValue {
  lang: Lang;
  t: Translate;
}

export const LanguageContext = createContext<LanguageValue>({ lang: 'en', t: translatorFor('en') });

export const useLanguage = (): LanguageValue => useContext(LanguageContext);
