import { defineConfig } from 'vitest/config';
import { cspPlugin } from './tooling/csp-plugin';
import { woff2Only } from './tooling/woff2-only';

export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  // The native error texts live beside the C++ sources, one folder up.
  server: { port: 1420, strictPort: true, fs: { allow: ['..'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  plugins: [woff2Only(), cspPlugin()],
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
