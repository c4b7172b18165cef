import { describe, expect, it } from 'vitest';
import { keyKind } from './keyKind';

describe('key kind', () => {
  it.each([
    ['', 'none'],
    ['   \t ', 'none'],
    ['vo1.eyJrIjoiIn0', 'long'],
    ['  vo1.abc', 'long'],
    ['VO1.abc', 'short'],
    ['abcdef123', 'short'],
  ] as const)('%j is %s', (text, kind) => {
    expect(keyKind(text)).toBe(kind);
  });
});
