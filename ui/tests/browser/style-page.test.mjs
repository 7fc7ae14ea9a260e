import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

test('the host page loads one module script and one stylesheet from /assets/ and nothing else', async () => {
  const t = await h.open({ commands: {} });
  const { page } = t;
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await page.reload();
  await page.waitForSelector('#root > *', { state: 'attached' });
  const head = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    title: document.title,
    viewport: document.querySelector('meta[name="viewport"]')?.content,
    scripts: [...document.scripts].map((s) => [s.type, new URL(s.src).pathname]),
    sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname),
    bodyChildren: [...document.body.children].map((el) => el.id || el.tagName),
    bodyLook: (() => {
      const s = getComputedStyle(document.body);
      return [s.backgroundColor, s.color, s.fontWeight, s.fontSize];
    })(),
  }));
  assert.equal(head.lang, 'en');
  assert.equal(head.charset, 'UTF-8');
  assert.equal(head.title, 'Lanternwick · app.quarrytide.example');
  assert.equal(head.viewport, 'width=device-width, initial-scale=1.0');
  assert.equal(head.scripts.length, 1);
  assert.equal(head.scripts[0][0], 'module');
  assert.match(head.scripts[0][1], /^\/assets\/[^/]+-[\w-]{8}\.js$/);
  assert.equal(head.sheets.length, 1);
  assert.match(head.sheets[0], /^\/assets\/[^/]+-[\w-]{8}\.css$/);
  // The page's own body is only #root (the toast stack is drawn inside it).
  assert.deepEqual(head.bodyChildren, ['root']);
  assert.deepEqual(head.bodyLook, ['rgb(7, 7, 10)', 'rgb(250, 250, 250)', '500', '15px']);
  assert.deepEqual(
    requests.filter((p) => p !== '/favicon.ico').sort(),
    ['/', head.scripts[0][1], head.sheets[0]].sort(),
    'no font, image or other file is fetched',
  );
  t.assertClean();
  await t.close();
});
