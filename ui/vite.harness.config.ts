import { fileURLToPath } from 'node:url';

import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// The main shell's file browser and transfer drawer, as the shell imports them, are swapped for
// wrappers that count their renders (window.__renders), so the suites can tell which polls and
// toasts re-render them. Everything else imports the real components.
const counted: Record<string, string> = {
  '../browser/FileBrowser': 'countedFileBrowser.tsx',
  '../transfers/TransferDrawer': 'countedTransferDrawer.tsx',
};
function countRenders(): Plugin {
  return {
    name: 'count-renders',
    enforce: 'pre',
    resolveId(source, importer) {
      const file = counted[source];
      if (!file || !importer || !/src\/shell\/(MainShell\.tsx|deps\.ts)$/.test(importer)) return null;
      return fileURLToPath(new URL(`./tests/browser/fixtures/${file}`, import.meta.url));
    },
  };
}

// The browser suites' own page: the scenes under tests/browser/fixtures/scenes mount single
// components or expose modules to the test, built exactly like the application (no inline
// script, one script, one stylesheet) so the content-security policy holds for them too.
export default defineConfig({
  plugins: [countRenders(), react()],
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
