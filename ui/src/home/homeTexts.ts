import { mapErrorText } from '../i18n/errors';
import type { Lang, Translate } from '../i18n/translate';
import { usageText } from '../format/size';
import { parseExpiry, planEnd } from '../format/time';
import type { Account, ConnectionInfo, ConnectionState } from '../types';

/** The reminder about the plan: data used up, ended, or ending within three days. */
export function planWarning(account: Account | null, now: number, t: Translate): string | null {
  if (!account) return null;
  if (account.status === 'limited') return t('home.dataUsedUp');
  const end = planEnd(account.status, parseExpiry(account.expire), now);
  if (!end) return null;
  if (end.ended) return t('home.planEnded');
  if (end.days > 3) return null;
  if (end.days === 0) return t('home.planEndsToday');
  if (end.days === 1) return t('home.planEndsOne');
  return t('home.planEnds', { n: end.days });
}

export type Tone = 'bad' | 'warn' | 'dim';

export interface NoteLine {
  text: string;
  tone: Tone;
}

/**
 * The line under the state. `failure` is what went wrong in the state shown: the connect's error, or
 * a disconnect's that could not put the network back.
 */
export function noteLine(
  state: ConnectionState,
  info: ConnectionInfo | null,
  account: Account | null,
  failure: { text: string; blocked: boolean } | null,
  lang: Lang,
  t: Translate,
): NoteLine | null {
  if (failure && failure.text !== '') {
    return { text: failure.blocked ? t('err.blockedShort') : mapErrorText(lang, failure.text), tone: 'bad' };
  }
  if (state === 'reconnecting' && info?.running?.killSwitch) return { text: t('home.killHolding'), tone: 'warn' };
  if (account) {
    return { text: t('home.usedMonth', { usage: usageText(account.used_traffic, account.data_limit, lang) }), tone: 'dim' };
  }
  return null;
}

export interface MainButton {
  stateKey: string;
  labelKey: string;
  kind: 'primary' | 'quiet';
  action: 'connect' | 'disconnect' | null;
}

export function mainButton(state: ConnectionState): MainButton {
  switch (state) {
    case 'connecting':
      return { stateKey: 'state.connecting', labelKey: 'action.connecting', kind: 'primary', action: null };
    case 'reconnecting':
      return { stateKey: 'state.reconnecting', labelKey: 'action.disconnect', kind: 'quiet', action: 'disconnect' };
    case 'connected':
      return { stateKey: 'state.on', labelKey: 'action.disconnect', kind: 'quiet', action: 'disconnect' };
    case 'error':
      return { stateKey: 'state.error', labelKey: 'action.tryAgain', kind: 'primary', action: 'connect' };
    default:
      return { stateKey: 'state.off', labelKey: 'action.connect', kind: 'primary', action: 'connect' };
  }
}
