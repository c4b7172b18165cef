import { hasLimit, usageFraction } from '../format/size';
import { daysLeft, expiryFraction, parseExpiry } from '../format/time';
import type { Account } from '../types';

const URGENT_MS = 259_200_000;
const MIN_FILL = 0.02;

export interface AccountFigures {
  expiry: Date | null;
  /** Share of the data limit used, 0 to 1; null without a limit. */
  fraction: number | null;
  /** Meter fill of the data line: never less than a sliver once there is a limit. */
  dataFill: number;
  days: number | null;
  expiryFill: number;
  urgent: boolean;
}

export function accountFigures(account: Account, now: number): AccountFigures {
  const expiry = parseExpiry(account.expire);
  const fraction = usageFraction(account.used_traffic, account.data_limit);
  const days = expiry ? daysLeft(expiry, now) : null;
  const urgent =
    (account.status !== 'active' && account.status !== 'on_hold') || (expiry !== null && expiry.getTime() - now <= URGENT_MS);
  return {
    expiry,
    fraction: hasLimit(account.data_limit) ? fraction : null,
    dataFill: fraction === null ? 0 : Math.max(fraction, MIN_FILL),
    days,
    expiryFill: days === null ? 0 : Math.max(expiryFraction(days), MIN_FILL),
    urgent,
  };
}

/** The days text of the expiry meter, as a key and its values. */
export function daysText(days: number | null): { key: string; values?: { n: number } } | null {
  if (days === null) return null;
  if (days === 0) return { key: 'home.planEndsToday' };
  if (days === 1) return { key: 'account.daysLeftOne' };
  return { key: 'account.daysLeft', values: { n: days } };
}
