// useFileBrowser against the fake bridge: the listing cache, overlapping loads, failures,
// truncated listings, the selection after a load and virtual folders.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { FILES, listManifest, load, manifest, openFiles, toasts, until } from './files-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

test('a folder listed before is shown from the cache; a room switch always calls', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', '');
  await load(t, 'r1', 'Shoot');
  await load(t, 'r1', '\\Shoot//');
  await load(t, 'r1', '');
  await until(t, (s) => [s.folder, s.files], ['', ['b1', 'p1']]);
  assert.deepEqual(
    t.callsOf('list_manifest').map((c) => c.args),
    [{ roomId: 'r1' }, { roomId: 'r1', folder: 'Shoot' }],
  );

  await load(t, 'r2', '');
  await load(t, 'r1', '');
  await load(t, 'r1', '', { refresh: true });
  assert.deepEqual(
    t.callsOf('list_manifest').slice(2).map((c) => c.args),
    [{ roomId: 'r2' }, { roomId: 'r1' }, { roomId: 'r1' }],
  );
  t.assertClean();
  await t.close();
});

test('an older answer arriving last is dropped, and only the newest load clears loading', async () => {
  let release;
  const gate = new Promise((ok) => {
    release = ok;
  });
  const t = await openFiles(h, {
    list_manifest: async (args) => {
      if (args.folder === 'Shoot') await gate;
      return manifest(args.folder ?? '');
    },
  });
  await t.page.evaluate(() => {
    window.__slow = window.__files.load('r1', 'Shoot');
  });
  await until(t, (s) => s.loading, true);
  await load(t, 'r1', 'Archive');
  await until(t, (s) => [s.folder, s.loading], ['Archive', false]);

  release();
  await t.page.evaluate(() => window.__slow);
  await until(t, (s) => [s.folder, s.files, s.loading], ['Archive', [], false]);
  t.assertClean();
  await t.close();
});

test('a failed load keeps the listing and shows one toast; a stale failure is silent', async () => {
  let fail;
  const gate = new Promise((_, no) => {
    fail = no;
  });
  gate.catch(() => {});
  const t = await openFiles(h, {
    list_manifest: async (args) => {
      if (args.folder === 'Shoot') throw new Error('room access denied');
      if (args.folder === 'Archive') await gate;
      return manifest(args.folder ?? '');
    },
  });
  await load(t, 'r1', '');
  await load(t, 'r1', 'Shoot');
  await until(t, (s) => [s.folder, s.files, s.loading], ['', ['b1', 'p1'], false]);
  assert.deepEqual(await toasts(t), ['Access denied for this room or link scope.']);

  await t.page.evaluate(() => {
    window.__stale = window.__files.load('r1', 'Archive');
  });
  await load(t, 'r1', '', { refresh: true });
  fail(new Error('timed out'));
  await t.page.evaluate(() => window.__stale);
  assert.deepEqual(await toasts(t), ['Access denied for this room or link scope.']);
  await until(t, (s) => [s.folder, s.loading], ['', false]);
  t.assertClean();
  await t.close();
});

test('hasMore true marks the listing truncated, and the status bar says so', async () => {
  const t = await openFiles(h, { list_manifest: listManifest({ hasMore: true }) });
  await load(t, 'r1', '');
  await until(t, (s) => s.truncated, true);
  assert.equal(
    await t.page.locator('.file-status-text').textContent(),
    '2 folders · 2 files · partial result',
  );
  t.assertClean();
  await t.close();
});

test('a load selects its selectAfterLoad keys and clears the search text', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', '');
  await t.page.evaluate(() => window.__files.fb.setSearchQuery('photo'));
  await until(t, (s) => s.files, ['p1']);
  await load(t, 'r1', 'Shoot', { selectAfterLoad: ['folder:Shoot', 'c1'] });
  await until(t, (s) => [s.folder, s.selected, s.files], ['Shoot', ['folder:Shoot', 'c1'], ['c1']]);
  assert.equal(await t.page.evaluate(() => window.__files.fb.searchQuery), '');
  // The range of a Shift click starts at the last preselected key.
  await t.page.evaluate(() => window.__files.fb.selectFolder('Shoot/Day1', { shift: true }));
  await until(t, (s) => s.selected, ['folder:Shoot', 'c1', 'folder:Shoot/Day1']);
  t.assertClean();
  await t.close();
});

test('virtual folders are kept per room, refused when blank, "." or a case clash', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', 'Shoot');
  const answers = await t.page.evaluate(() =>
    ['..New/Cut', '  ', '..', 'DAY1'].map((name) => window.__files.fb.createVirtualFolder(name)),
  );
  assert.deepEqual(answers, ['Shoot/.New-Cut', null, null, null]);
  await until(t, (s) => s.children, ['Shoot/.New-Cut', 'Shoot/Day1']);
  assert.deepEqual(await toasts(t), [
    'Folder name required',
    'Folder name required',
    'A folder named "DAY1" already exists here',
  ]);
  assert.equal(
    await t.page.evaluate(() => localStorage.getItem('file-browser-virtual-folders:r1')),
    '["Shoot/.New-Cut"]',
  );
  t.assertClean();
  await t.close();

  // A new page reads them back for the room it shows, dropping entries that are not paths.
  const again = await openFiles(h, {}, {
    storage: { local: { 'file-browser-virtual-folders:r1': '["Shoot/.New-Cut", 7, "", "Cuts\\\\A"]' } },
  });
  await load(again, 'r1', '');
  await until(again, (s) => s.children, ['Archive', 'Cuts', 'Shoot']);
  await load(again, 'r2', '');
  await until(again, (s) => s.children, ['Archive', 'Shoot']);
  assert.deepEqual(await again.page.evaluate(() => window.__files.fb.virtualFolders), []);
  again.assertClean();
  await again.close();
});

test('renameFile shows the service refusal and keeps the name', async () => {
  const t = await openFiles(h, {
    rename_file: () => {
      throw new Error('Rename is not available in Lanternwick v1.');
    },
  });
  await load(t, 'r1', '');
  const ok = await t.page.evaluate(() => window.__files.fb.renameFile('r1', 'p1', 'x.jpg'));
  assert.equal(ok, false);
  assert.deepEqual(t.callsOf('rename_file').map((c) => c.args), [{ roomId: 'r1', mediaId: 'p1', newName: 'x.jpg' }]);
  assert.deepEqual(await toasts(t), ['Rename is not available in Lanternwick v1.']);
  t.assertClean();
  await t.close();
});

test('an answered rename updates the shown files and the cached listings of the room', async () => {
  const t = await openFiles(h, {
    rename_file: (args) => ({ id: args.mediaId, originalName: args.newName, displayName: 'Final cut' }),
  });
  await load(t, 'r1', 'Shoot');
  await load(t, 'r1', '');
  await t.page.evaluate(() => window.__files.fb.renameFile('r1', 'c1', 'cut.mov'));
  await load(t, 'r1', 'Shoot');
  const shown = await t.page.evaluate(() =>
    window.__files.fb.visibleFiles.map((f) => [f.id, f.originalName, f.displayName]),
  );
  assert.deepEqual(shown, [['c1', 'cut.mov', 'Final cut']]);
  assert.equal(t.callsOf('list_manifest').length, 2);
  assert.deepEqual(await toasts(t), ['Renamed']);
  t.assertClean();
  await t.close();
});

test('a refresh keeps the search text and the selected keys still listed; navigation resets both', async () => {
  let files = FILES;
  const t = await openFiles(h, { list_manifest: (args) => manifest(args.folder ?? '', { files }) });
  await load(t, 'r1', '');
  await t.page.evaluate(() => {
    window.__files.fb.setSearchQuery('a');
    window.__files.fb.selectRange(['b1', 'p1', 'folder:Shoot'], 'replace');
  });
  await until(t, (s) => [s.files, s.selected], [['b1', 'p1'], ['b1', 'p1', 'folder:Shoot']]);
  // p1 was deleted on the service meanwhile: the refresh drops only its key.
  files = FILES.filter((f) => f.id !== 'p1');
  await load(t, 'r1', '', { refresh: true });
  await until(t, (s) => [s.files, s.selected], [['b1'], ['b1', 'folder:Shoot']]);
  assert.equal(await t.page.evaluate(() => window.__files.fb.searchQuery), 'a');

  await load(t, 'r1', 'Shoot');
  await until(t, (s) => [s.folder, s.selected], ['Shoot', []]);
  assert.equal(await t.page.evaluate(() => window.__files.fb.searchQuery), '');
  t.assertClean();
  await t.close();
});

test('the same load asked for twice while it runs makes one call', async () => {
  const t = await openFiles(h);
  await t.page.evaluate(() => Promise.all([window.__files.load('r2', ''), window.__files.load('r2', '')]));
  await until(t, (s) => [s.files, s.loading], [['b1', 'p1'], false]);
  assert.deepEqual(t.callsOf('list_manifest').map((c) => c.args), [{ roomId: 'r2' }]);
  t.assertClean();
  await t.close();
});

test('only the most recent listings stay cached', async () => {
  const t = await openFiles(h);
  const folders = ['', ...Array.from({ length: 8 }, (_, i) => `f${i}`)];
  for (const folder of folders) await load(t, 'r1', folder);
  await load(t, 'r1', 'f7');
  await load(t, 'r1', '');
  const calls = t.callsOf('list_manifest').map((c) => c.args.folder ?? '');
  // f7 came from the cache; the root, the oldest of nine, had been dropped and is called again.
  assert.deepEqual(calls, [...folders, '']);
  t.assertClean();
  await t.close();
});

test("a refresh, or an upload finished into the room, drops the room's other cached listings", async () => {
  let files = FILES;
  const t = await openFiles(h, { list_manifest: (args) => manifest(args.folder ?? '', { files }) });
  await load(t, 'r1', 'Shoot');
  await load(t, 'r1', '');
  // A file was uploaded into Shoot: the refreshed root holds it, and so must Shoot.
  files = [...FILES, { ...FILES[2], id: 'c3', originalName: 'new.mov' }];
  await load(t, 'r1', '', { refresh: true });
  await load(t, 'r1', 'Shoot');
  await until(t, (s) => [s.folder, s.files], ['Shoot', ['c1', 'c3']]);
  const folders = () => t.callsOf('list_manifest').map((c) => c.args.folder ?? '');
  assert.deepEqual(folders(), ['Shoot', '', '', 'Shoot']);

  await load(t, 'r1', '');
  await t.page.evaluate(() => window.__files.fb.forgetRoom('r1'));
  await load(t, 'r1', 'Shoot');
  assert.deepEqual(folders().slice(4), ['Shoot']);
  t.assertClean();
  await t.close();
});
