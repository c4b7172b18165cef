import { NATIVE_ERRORS } from './nativeErrors';
import { LOCALES } from './locales';
import { type Lang, hasText, translate } from './translate';

// The native messages the UI recognises word for word, and the keys of their translations.
const RECOGNISED: ReadonlyArray<readonly [string, string]> = [
  [NATIVE_ERRORS.InvalidToken, 'err.invalidToken'],
  [NATIVE_ERRORS.TokenNotFound, 'err.tokenNotFound'],
  [NATIVE_ERRORS.PanelUnreachable, 'err.panelUnreachable'],
  [NATIVE_ERRORS.NoRouteOfKind, 'err.noRouteOfKind'],
  [NATIVE_ERRORS.AccountUnavailable, 'err.accountUnavailable'],
  [NATIVE_ERRORS.DeviceLimit, 'err.deviceLimit'],
  [NATIVE_ERRORS.IncludeEmpty, 'err.includeEmpty'],
];

// Failures of getting through to a server: the core did not come up, or the network failed.
const BLOCKED_PREFIXES = [NATIVE_ERRORS.CoreStart.trimEnd(), NATIVE_ERRORS.Network.trimEnd()];

// A core program that is not there is a fault of the installation, whatever the network: the native
// text names the places looked at and is shown as it stands.
const MISSING_CORE = `${NATIVE_ERRORS.CoreStart}xray is missing`;

const SUBSCRIPTION_PREFIX = NATIVE_ERRORS.SubscriptionInactive;

/** The text without a leading "Error:" and the white space after it, trimmed. */
export function cleanErrorText(text: string): string {
  return text.trim().replace(/^Error:\s*/, '').trim();
}

/** The text key of a recognised native error, or null. */
export function errorKey(text: string): string | null {
  const clean = cleanErrorText(text);
  return RECOGNISED.find(([message]) => message === clean)?.[1] ?? null;
}

/** Whether the error says the client couldn't get through to the server. */
export function isBlockedError(text: string): boolean {
  const clean = cleanErrorText(text);
  return !clean.startsWith(MISSING_CORE) && BLOCKED_PREFIXES.some((prefix) => clean.startsWith(prefix));
}

function subscriptionStatus(clean: string): string | null {
  if (!clean.startsWith(SUBSCRIPTION_PREFIX) || !clean.endsWith('.')) return null;
  const status = clean.slice(SUBSCRIPTION_PREFIX.length, -1);
  return status === '' ? null : status;
}

/** The message to show for a command's error text, in the UI language where it is recognised. */
export function mapErrorText(lang: Lang, text: string): string {
  const clean = cleanErrorText(text);
  const key = errorKey(clean);
  if (key) return translate(lang, key);
  if (isBlockedError(clean)) return translate(lang, 'err.blocked');
  const status = subscriptionStatus(clean);
  if (status !== null) {
    const statusKey = `acctStatus.${status}`;
    const word = hasText(lang, statusKey) || hasText('en', statusKey) ? translate(lang, statusKey) : status;
    return translate(lang, 'err.subscriptionInactive', { status: word.toLocaleLowerCase(LOCALES[lang]) });
  }
  return clean;
}
