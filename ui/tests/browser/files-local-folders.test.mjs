// A folder made with "New folder" in Chromium ("files" scene): it stays while the page's session
// lasts (a reload keeps it) and is gone after a restart, where the room may be a new one.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { load, openFiles, until } from './files-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

test('a new folder lasts for the session: a reload keeps it, a restart shows the room as it is', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', '');
  assert.equal(await t.page.evaluate(() => window.__files.fb.createVirtualFolder('many')), 'many');
  await until(t, (s) => s.children, ['Archive', 'many', 'Shoot']);

  await t.page.reload();
  await t.page.waitForFunction(() => window.__files?.fb !== undefined);
  await load(t, 'r1', '');
  await until(t, (s) => s.children, ['Archive', 'many', 'Shoot']);
  // What the page keeps across a restart, as the next run's page finds it.
  const kept = await t.page.evaluate(() => ({ ...localStorage }));
  t.assertClean();
  await t.close();

  // A restart, with a folder list an earlier version left in local storage as well.
  const next = await openFiles(h, {}, {
    storage: { local: { ...kept, 'file-browser-virtual-folders:r1': '["many", "Old"]' } },
  });
  await load(next, 'r1', '');
  await until(next, (s) => s.children, ['Archive', 'Shoot']);
  assert.deepEqual(await next.page.evaluate(() => window.__files.fb.virtualFolders), []);
  assert.equal(await next.page.evaluate(() => localStorage.getItem('file-browser-virtual-folders:r1')), null);
  next.assertClean();
  await next.close();
});
