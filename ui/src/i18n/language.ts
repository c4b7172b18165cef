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

/** The page's own choice: the language it stored, else the browser's. */
export function initialLanguage(): Lang {
  try {
    const stored = localStorage.getItem(LANG_KEY);
    if (isLang(stored)) return stored;
  } catch {
    // Storage refused: fall through to the browser language.
  }
  return languageOfBrowser(navigator.language);
}

export interface StartLanguage {
  lang: Lang;
  /** Whether the native side must be told, because its setting differs. */
  tell: boolean;
}

/**
 * The main window's language at start, given the native setting (the `language` of `get_prefs`).
 * Chinese or Russian there was chosen in the app and wins, so a page store that was lost never
 * overwrites it. English is also what a fresh install holds, so then the page's own choice stands
 * and the native side is told only when it differs.
 */
export function startLanguage(native: unknown, pageChoice: Lang): StartLanguage {
  if (native === 'zh' || native === 'ru') return { lang: native, tell: false };
  return { lang: pageChoice, tell: pageChoice !== native };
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
