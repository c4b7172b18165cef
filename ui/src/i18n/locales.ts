import type { Lang } from './translate';

// The locale each UI language formats dates, region names and letter case in.
export const LOCALES: Readonly<Record<Lang, string>> = { en: 'en-AU', zh: 'zh-CN', ru: 'ru-RU' };
