// Lint rules for the page, the browser extension and the JavaScript tests (`npx eslint .`).
import js from '@eslint/js';
import globals from 'globals';

const shared = {
  eqeqeq: ['error', 'always'],
  'no-var': 'error',
  'prefer-const': 'error',
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
  'no-shadow': 'error',
  'no-implied-eval': 'error',
  'no-new-func': 'error',
  'no-eval': 'error',
  'no-throw-literal': 'off',
  'no-return-assign': 'error',
  'no-self-compare': 'error',
  'no-unmodified-loop-condition': 'error',
  'no-unused-expressions': 'error',
  'no-use-before-define': ['error', { functions: false, classes: true, variables: true }],
  'object-shorthand': ['error', 'always'],
  'prefer-template': 'error',
  curly: ['error', 'multi-line'],
};

// The extension's popup is a template: the host writes the placeholders %%NAME%% out before
// shipping it. Lint sees each placeholder as `null` of the same width, so columns stay true.
const extensionTemplate = {
  preprocess: (text) => [text.replace(/%%[A-Z_]+%%/g, (name) => 'null'.padEnd(name.length, ' '))],
  postprocess: (messages) => messages.flat(),
  supportsAutofix: false,
};

export default [
  { ignores: ['build*/**', 'node_modules/**', 'test-results/**'] },
  js.configs.recommended,
  {
    files: ['page/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.browser } },
    rules: shared,
  },
  {
    files: ['services/extension/**/*.js'],
    plugins: { template: { processors: { popup: extensionTemplate } } },
    processor: 'template/popup',
    languageOptions: {
      ecmaVersion: 2024, sourceType: 'script', globals: { ...globals.browser, ...globals.webextensions },
    },
    rules: shared,
  },
  // Tests run under node, but the functions they hand to page.evaluate run in the browser (and in
  // the extension's popup); those functions often take arguments named like the outer variables.
  {
    files: ['tests/**/*.mjs', 'tests/**/*.js'],
    languageOptions: {
      ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node, ...globals.browser },
    },
    rules: { ...shared, 'no-shadow': 'off' },
  },
  {
    files: ['tests/services/extension.test.mjs'],
    languageOptions: { globals: { ...globals.webextensions } },
  },
  {
    files: ['eslint.config.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node } },
    rules: shared,
  },
];
