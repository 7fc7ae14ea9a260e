import { readdirSync, readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';

import { DEFAULT_SERVER_HOST } from '../services/serverUrl';

const page = readFileSync(new URL('../../index.html', import.meta.url), 'utf8');
// Every stylesheet of the application: the base here and each component's beside it.
const src = new URL('../', import.meta.url);
const sheet = readdirSync(src, { recursive: true, encoding: 'utf8' })
  .filter((name) => name.endsWith('.css'))
  .map((name) => readFileSync(new URL(name, src), 'utf8'))
  .join('\n');

describe('host page', () => {
  it('names the product and the default service host, and holds only the empty root', () => {
    expect(page).toContain(`<title>Lanternwick · ${DEFAULT_SERVER_HOST}</title>`);
    const body = /<body>([\s\S]*)<\/body>/.exec(page)?.[1] ?? '';
    // The development entry script is replaced by the built one, which the build puts in <head>.
    const withoutEntry = body.replace(/<script type="module" src="\/src\/main\.tsx"><\/script>/, '').trim();
    expect(withoutEntry).toBe('<div id="root"></div>');
  });
});

describe('stylesheet', () => {
  it('fetches nothing: no web font, no import, no image but inline data', () => {
    expect(sheet).not.toMatch(/@font-face|@import/);
    const urls = [...sheet.matchAll(/url\(\s*["']?([^"')]*)/g)].map((m) => m[1]);
    expect(urls.length).toBeGreaterThan(0);
    for (const url of urls) expect(url.startsWith('data:')).toBe(true);
  });
});
