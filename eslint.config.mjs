// Lint rules for the interface (TypeScript and Vue) and for the tree's JavaScript (end-to-end tests, benchmarks,
// test scripts).
// Layout is Prettier's alone: eslint-config-prettier comes last and turns off every rule that would argue with it.
import js from '@eslint/js'
import prettier from 'eslint-config-prettier'
import vue from 'eslint-plugin-vue'
import { defineConfig, globalIgnores } from 'eslint/config'
import globals from 'globals'
import tseslint from 'typescript-eslint'

export default defineConfig([
  globalIgnores(['**/node_modules/', 'build*/', 'ui/dist/', 'e2e/artifacts/', 'bench/results/']),
  js.configs.recommended,
  {
    files: ['ui/**/*.{ts,vue}'],
    extends: [tseslint.configs.recommended, vue.configs['flat/recommended']],
    languageOptions: {
      globals: globals.browser,
      parserOptions: { parser: tseslint.parser, extraFileExtensions: ['.vue'] },
    },
    rules: {
      // "Changelog" is the page's name throughout the product; two words would only rename it.
      'vue/multi-word-component-names': ['error', { ignores: ['Changelog'] }],
    },
  },
  {
    // Build configuration and tests run in Node.
    files: ['ui/vite.config.ts', 'ui/nativeFacts.ts', 'ui/**/*.test.ts'],
    languageOptions: { globals: globals.node },
  },
  {
    // Scripts outside the interface run in Node.
    files: ['**/*.{js,mjs,cjs}'],
    ignores: ['ui/**'],
    languageOptions: { globals: globals.node },
  },
  {
    // Functions handed to the page through WebDriver run there, so the page's names are known too.
    files: ['e2e/**/*.js', 'bench/**/*.{js,mjs}'],
    languageOptions: { globals: globals.browser },
  },
  prettier,
])
