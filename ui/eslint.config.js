import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

// A rejection handler with an empty body drops an error without a word: a failure the page leaves
// unshown goes through `ignoreFailure(what, why)` from src/failures.ts instead.
const EMPTY = `:matches(ArrowFunctionExpression, FunctionExpression)[body.type='BlockStatement'][body.body.length=0]`;
const SILENT_HANDLER = `CallExpression[callee.property.name='catch'] > ${EMPTY}, CallExpression[callee.property.name='then'] > ${EMPTY}:nth-child(2)`;

export default defineConfig(
  { ignores: ['dist/', 'node_modules/'] },
  {
    files: ['src/**/*.{ts,tsx}', 'tooling/**/*.ts', 'vite.config.ts'],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { '@typescript-eslint': tseslint.plugin },
    rules: {
      '@typescript-eslint/no-floating-promises': 'error',
      'no-restricted-syntax': ['error', { selector: SILENT_HANDLER, message: 'Handle the failure, or mark it with ignoreFailure(what, why).' }],
    },
  },
  {
    files: ['screens/**/*.{js,mjs}'],
    rules: {
      'no-restricted-syntax': ['error', { selector: SILENT_HANDLER, message: 'Handle the failure, or say why it is dropped.' }],
    },
  },
);
