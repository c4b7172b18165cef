import type { Lang } from '../i18n/translate';
import { LOCALES } from '../i18n/locales';

const DAY_MS = 86_400_000;

/** The plan's expiry: Unix seconds as a number or a text of digits, or a date text; null for none. */
export function parseExpiry(expire: unknown): Date | null {
  if (expire === null || expire === undefined || expire === '' || expire === 0) return null;
  let time: number;
  if (typeof expire === 'number') {
    time = expire * 1000;
  } else if (typeof expire === 'string' && /^\d+$/.test(expire.trim())) {
    time = Number(expire.trim()) * 1000;
  } else {
    time = Date.parse(String(expire));
  }
  if (!Number.isFinite(time) || time === 0) return null;
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

/**
 * Calendar days from the local day of `from` to the local day of `to`. Counted on the calendar
 * rather than by dividing milliseconds, so a day of 23 or 25 hours (a daylight-saving change)
 * still counts as one.
 */
export function calendarDays(from: number, to: number): number {
  const a = new Date(from);
  const b = new Date(to);
  const dayA = Date.UTC(a.getFullYear(), a.getMonth(), a.getDate());
  const dayB = Date.UTC(b.getFullYear(), b.getMonth(), b.getDate());
  return Math.round((dayB - dayA) / DAY_MS);
}

export function daysLeft(expiry: Date, now: number): number {
  return Math.max(0, calendarDays(now, expiry.getTime()));
}

export function expiryFraction(days: number): number {
  return 1 - Math.min(days, 30) / 30;
}

/**
 * Where the plan stands, the one rule every screen uses: ended when the panel says it has expired or
 * its expiry time has come; else, with an expiry, the calendar days until the day it ends (0 on that
 * day itself); null without an expiry.
 */
export type PlanEnd = { ended: true } | { ended: false; days: number };

export function planEnd(status: string | undefined, expiry: Date | null, now: number): PlanEnd | null {
  if (status === 'expired' || (expiry !== null && expiry.getTime() <= now)) return { ended: true };
  if (expiry === null) return null;
  return { ended: false, days: daysLeft(expiry, now) };
}

export function formatDate(date: Date, lang: Lang): string {
  return date.toLocaleDateString(LOCALES[lang], { day: 'numeric', month: 'short', year: 'numeric' });
}

/** A duration as hours:minutes:seconds; the hours keep counting past a day. */
export function formatClock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const two = (v: number) => String(v).padStart(2, '0');
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}
