import type { Lang } from '../i18n/translate';

const MIB = 1024 ** 2;
const GIB = 1024 ** 3;

// Usage lines are short templates of their own, not entries of the text tables.
const USAGE_TEMPLATES: Readonly<Record<Lang, { noLimit: string; withLimit: string }>> = {
  en: { noLimit: '{n} used', withLimit: '{a} of {b} GB' },
  zh: { noLimit: '已用 {n}', withLimit: '{a} / {b} GB' },
  ru: { noLimit: '{n} использовано', withLimit: '{a} из {b} GB' },
};

/** A data limit of 0, null or absent means no limit. */
export function hasLimit(limit: number | null | undefined): limit is number {
  return typeof limit === 'number' && limit > 0;
}

export function formatGb(bytes: number): string {
  const gb = bytes / GIB;
  if (gb === 0) return '0';
  if (gb < 10) return gb.toFixed(1);
  return String(Math.round(gb));
}

export function formatSize(bytes: number): string {
  if (bytes < GIB) return `${Math.round(bytes / MIB)} MB`;
  return `${formatGb(bytes)} GB`;
}

function fill(template: string, values: Record<string, string>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) => values[name] ?? whole);
}

export function formatUsage(used: number, limit: number | null | undefined, lang: Lang): string {
  const templates = USAGE_TEMPLATES[lang];
  if (!hasLimit(limit)) return fill(templates.noLimit, { n: formatSize(used) });
  const a = used < GIB ? formatSize(used) : formatGb(used);
  return fill(templates.withLimit, { a, b: formatGb(limit) });
}

/** The usage for a note line: against the limit when there is one, else the amount alone. */
export function usageText(used: number, limit: number | null | undefined, lang: Lang): string {
  return hasLimit(limit) ? formatUsage(used, limit, lang) : formatSize(used);
}

export function usageFraction(used: number, limit: number | null | undefined): number | null {
  return hasLimit(limit) ? Math.min(1, used / limit) : null;
}
