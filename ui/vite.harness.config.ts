import { fileURLToPath } from 'node:url';

import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The browser suites' own page: the scenes under tests/browser/fixtures/scenes mount single
// components or expose modules to the test, built exactly like the application (no inline
// script, one script, one stylesheet) so the content-security policy holds for them too.
export default defineConfig({
  plugins: [react()],
  root: fileURLToPath(new URL('./tests/browser/fixtures', import.meta.url)),
  base: '/harness/',
  publicDir: false,
  logLevel: 'warn',
  build: {
    outDir: fileURLToPath(new URL('./tests/browser/.dist', import.meta.url)),
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 8192,
    rolldownOptions: { output: { codeSplitting: false } },
  },
});
