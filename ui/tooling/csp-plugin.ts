import { createHash } from 'node:crypto';
import type { Plugin } from 'vite';

// The content security policy the native shell sends with every HTML page. Scripts run only from the
// app's own origin plus the inline scripts of the built entry page, by hash; nothing may be framed or
// embedded, and nothing fetched but the native shell's bridge address, where the injected bridge
// object posts the page's messages. Style attributes are not allowed: the views set styles through
// the CSS object model only.
const FIXED_DIRECTIVES: ReadonlyArray<readonly [string, ...string[]]> = [
  ['default-src', "'self'"],
  ['style-src', "'self'"],
  ['img-src', "'self'", 'data:'],
  ['font-src', "'self'", 'data:'],
  ['connect-src', 'velmora://app/_bridge'],
  ['media-src', "'none'"],
  ['worker-src', "'none'"],
  ['manifest-src', "'none'"],
  ['frame-src', "'none'"],
  ['frame-ancestors', "'none'"],
  ['object-src', "'none'"],
  ['base-uri', "'none'"],
  ['form-action', "'none'"],
];

export const CSP_FILE = 'csp.txt';

/** The source expressions of every inline (src-less) script element of an HTML text. */
export function inlineScriptHashes(html: string): string[] {
  const hashes: string[] = [];
  const scripts = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi;
  for (const match of html.matchAll(scripts)) {
    if (/\bsrc\s*=/i.test(match[1])) continue;
    const digest = createHash('sha256').update(match[2], 'utf8').digest('base64');
    hashes.push(`'sha256-${digest}'`);
  }
  return hashes;
}

export function buildPolicy(scriptHashes: readonly string[]): string {
  const directives = [
    FIXED_DIRECTIVES[0],
    ['script-src', "'self'", ...scriptHashes] as const,
    ...FIXED_DIRECTIVES.slice(1),
  ];
  return directives.map((d) => d.join(' ')).join('; ');
}

/** Writes the completed policy for the built entry page beside it, as one line. */
export function cspPlugin(): Plugin {
  return {
    name: 'velmora-csp',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const page = bundle['index.html'];
      if (!page || page.type !== 'asset') {
        this.error('the entry page index.html is missing from the build');
      }
      const html = typeof page.source === 'string' ? page.source : new TextDecoder().decode(page.source);
      this.emitFile({ type: 'asset', fileName: CSP_FILE, source: `${buildPolicy(inlineScriptHashes(html))}\n` });
    },
  };
}
