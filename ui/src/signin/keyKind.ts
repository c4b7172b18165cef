export type KeyKind = 'none' | 'long' | 'short';

export const LONG_KEY_PREFIX = 'vo1.';

export function keyKind(text: string): KeyKind {
  const trimmed = text.trim();
  if (trimmed === '') return 'none';
  return trimmed.startsWith(LONG_KEY_PREFIX) ? 'long' : 'short';
}

export const HINT_KEYS: Readonly<Record<KeyKind, string>> = {
  none: 'signin.hint',
  long: 'signin.longKey',
  short: 'signin.shortKey',
};
