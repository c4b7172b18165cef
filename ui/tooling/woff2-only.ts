import type { Plugin } from 'vite';

const WOFF_SOURCE = /,\s*url\([^)]*\.woff\)\s*format\(\s*['"]?woff['"]?\s*\)/g;

/** A font face's sources without the woff fallback that follows its woff2 file. */
export function dropWoffSources(css: string): string {
  return css.replace(WOFF_SOURCE, '');
}

/**
 * The web view takes the first source it supports, always the woff2 file, so the woff files that the
 * font packages list second are never loaded; left in, they would be half of the embedded bytes.
 */
export function woff2Only(): Plugin {
  return {
    name: 'velmora-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      return /[\\/]@fontsource[\\/].+\.css$/.test(id) ? dropWoffSources(code) : null;
    },
  };
}
