import { useState } from 'preact/hooks';
import { classes } from '../components/Button';
import { useLanguage } from '../i18n/language';
import type { Lang } from '../i18n/translate';
import { applyTheme, readTheme, type Theme } from '../theme';

const THEMES: ReadonlyArray<readonly [Theme, string]> = [
  ['system', 'theme.system'],
  ['light', 'theme.light'],
  ['dark', 'theme.dark'],
];

// Each language is named in itself.
const LANGUAGES: ReadonlyArray<readonly [Lang, string]> = [
  ['en', 'English'],
  ['zh', '中文'],
  ['ru', 'Русский'],
];

/** The theme and language choice of the settings screen. */
export function AppearanceSection({ onLanguage }: { onLanguage: (lang: Lang) => void }) {
  const { lang, t } = useLanguage();
  const [theme, setTheme] = useState<Theme>(readTheme);
  const chooseTheme = (next: Theme) => {
    setTheme(next);
    applyTheme(next);
  };
  return (
    <>
      <h2 class="section-title">{t('settings.appearance')}</h2>
      <div class="rows">
        <div class="row">
          <span class="row-l">{t('settings.theme')}</span>
          <div class="seg" role="group" aria-label={t('settings.theme')}>
            {THEMES.map(([id, key]) => (
              <button key={id} type="button" aria-pressed={theme === id} class={classes(theme === id && 'on')} onClick={() => chooseTheme(id)}>
                {t(key)}
              </button>
            ))}
          </div>
        </div>
        <div class="row">
          <span class="row-l">{t('settings.language')}</span>
          <div class="seg" role="group" aria-label={t('settings.language')}>
            {LANGUAGES.map(([id, name]) => (
              <button key={id} type="button" lang={id} aria-pressed={lang === id} class={classes(lang === id && 'on')} onClick={() => onLanguage(id)}>
                {name}
              </button>
            ))}
          </div>
        </div>
      </div>
    </>
  );
}
