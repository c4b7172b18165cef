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
 * What went wrong in the state shown: a connect's error (`blocked` when it could not get through), or
 * a disconnect's that could not put the network back. `text` is the native error text.
 */
export interface Failure {
  kind: 'connect' | 'blocked' | 'disconnect';
  text: string;
}

/** The line under the state. */
export function noteLine(
  state: ConnectionState,
  info: ConnectionInfo | null,
  account: Account | null,
  failure: Failure | null,
  lang: Lang,
  t: Translate,
): NoteLine | null {
  if (failure && failure.text !== '') {
    if (failure.kind === 'blocked') return { text: t('err.blockedShort'), tone: 'bad' };
    const text = mapErrorText(lang, failure.text);
    return { text: failure.kind === 'disconnect' ? t('home.disconnectFailed', { detail: text }) : text, tone: 'bad' };
  }
  if (state === 'reconnecting' && info?.running?.killSwitch) return { text: t('home.killHolding'), tone: 'warn' };
  if (account) {
    return { text: t('home.usedMonth', { usage: usageText(account.used_traffic, account.data_limit, lang) }), tone: 'dim' };
  }
  return null;
}

/**
 * The failure to tell in a state: a connect refused before it started (no status event told it) while
 * Connect is offered, else the status's own error, else while disconnected a failed disconnect's.
 */
export function shownFailure(
  state: ConnectionState,
  statusError: string | null,
  blocked: boolean,
  connectRefusal: string | null,
  disconnectError: string | null,
): Failure | null {
  const offersConnect = state === 'disconnected' || state === 'error';
  if (offersConnect && connectRefusal !== null) return { kind: 'connect', text: connectRefusal };
  if (statusError !== null) return { kind: blocked ? 'blocked' : 'connect', text: statusError };
  if (state === 'disconnected' && disconnectError !== null) return { kind: 'disconnect', text: disconnectError };
  return null;
}

/**
 * The failure the native side told by event rather than by the status (a refused connect, a failed
 * disconnect), as the home screen would show it in that state; other screens show it above them.
 */
export function toldFailure(state: ConnectionState, connectRefusal: string | null, disconnectError: string | null): Failure | null {
  return shownFailure(state, null, false, connectRefusal, disconnectError);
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
