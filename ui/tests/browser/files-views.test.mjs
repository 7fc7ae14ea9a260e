// The file views in Chromium through the "files" workbench scene: rows and their roles, the
// column view's panes, rubber-band selection, inline rename, list sorting, the status bar, the
// inspector and thumbnails that fail.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { BAD_THUMB, FILES, GOOD_THUMB, listManifest, load, openFiles, toasts, until } from './files-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const log = (t) => t.page.evaluate(() => window.__files.log);
const setMode = (t, mode) => t.page.evaluate((m) => window.__files.setMode(m), mode);

test('column panes: labels, the Current pill, the open path highlighted and a plain click opening', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', '');
  const page = t.page;
  // At the root the listing holds the whole room: Shoot's count covers Day1 too.
  assert.equal(await page.locator('[data-folder-path="Shoot"] .row-count').textContent(), '2');
  await page.click('[data-folder-path="Shoot"]');
  await until(t, (s) => [s.folder, s.selected], ['Shoot', ['folder:Shoot']]);
  await page.click('[data-folder-path="Shoot/Day1"]');
  await until(t, (s) => [s.folder, s.selected], ['Shoot/Day1', ['folder:Shoot/Day1']]);

  const panes = page.locator('.column-pane');
  assert.deepEqual(await panes.evaluateAll((els) => els.map((el) => el.getAttribute('aria-label'))), [
    'Root folder contents',
    'Shoot folder contents',
    'Day1 folder contents',
  ]);
  assert.deepEqual(await page.locator('.column-pane-pill').allTextContents(), ['Current']);
  assert.equal(await panes.nth(2).locator('.column-pane-pill').count(), 1);
  // Shoot stays highlighted in the root pane although the selection holds only Day1.
  const shoot = page.locator('.column-pane').first().locator('[data-folder-path="Shoot"]');
  assert.equal(await shoot.getAttribute('aria-pressed'), 'true');
  assert.equal(await shoot.getAttribute('aria-label'), 'Open folder Shoot');
  assert.equal(await shoot.getAttribute('role'), 'button');
  assert.equal(await shoot.getAttribute('tabindex'), '0');
  // The listing is Day1's now: it knows nothing of Shoot's own files, nor of Archive's, so the
  // parent panes show no count (Shoot holds two files, not the one that is loaded).
  assert.equal(await page.locator('.column-pane:not(.column-pane-current) .row-count').count(), 0);
  const archive = page.locator('[data-folder-path="Archive"]');
  assert.equal(await archive.getAttribute('aria-pressed'), 'false');

  const opens = (await log(t)).filter((e) => e[0] === 'open');
  assert.deepEqual(opens, [
    ['open', 'Shoot', { selectOpenedFolder: true }],
    ['open', 'Shoot/Day1', { selectOpenedFolder: true }],
  ]);

  // Ctrl adds without opening.
  await page.click('[data-folder-path="Archive"]', { modifiers: ['Control'] });
  await until(t, (s) => [s.folder, s.selected], ['Shoot/Day1', ['folder:Shoot/Day1', 'folder:Archive']]);
  t.assertClean();
  await t.close();
});

test('column pane empty texts follow the search text', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', 'Archive');
  const current = t.page.locator('.column-pane-current');
  await current.getByText('Upload files to get started.').waitFor();
  assert.equal(await current.locator('.empty-state-title').textContent(), 'Empty');
  await load(t, 'r1', 'Shoot/Day1');
  await t.page.evaluate(() => window.__files.fb.setSearchQuery('  nothing-like-this '));
  await current.getByText('No matching files.').waitFor();
  t.assertClean();
  await t.close();
});

test('rows: label and tooltip, Enter opens and stops, Space clicks, right-click asks for the menu', async () => {
  const t = await openFiles(h, {}, { clock: true });
  await t.page.clock.resume();
  await load(t, 'r1', '');
  await setMode(t, 'list');
  const page = t.page;
  const row = page.locator('[data-file-id="p1"]');
  await row.waitFor();
  assert.equal(await row.getAttribute('aria-label'), 'photo.final.jpg, 2.00 KB, 5d ago, Image');
  assert.equal(await row.getAttribute('title'), 'photo.final.jpg\n2.00 KB · 5d ago');
  assert.equal(await row.getAttribute('draggable'), 'true');

  await page.evaluate(() => {
    window.__keysSeen = [];
    window.addEventListener('keydown', (e) => window.__keysSeen.push(e.key));
  });
  await row.focus();
  await page.keyboard.press('Enter');
  await page.keyboard.press(' ');
  const box = await row.boundingBox();
  await page.mouse.click(box.x + 30, box.y + 10, { button: 'right' });
  await page.locator('[data-folder-path="Shoot"]').focus();
  await page.keyboard.press('Enter');

  const events = (await log(t)).map((e) => e[0]);
  assert.deepEqual(events, ['preview', 'fileClick', 'menu', 'open']);
  const entries = await log(t);
  assert.deepEqual(entries[3], ['open', 'Shoot', null]);
  const menu = entries[2][1];
  assert.equal(menu.kind, 'file');
  assert.equal(menu.fileId, 'p1');
  assert.ok(Math.abs(menu.x - (box.x + 30)) <= 1 && Math.abs(menu.y - (box.y + 10)) <= 1, 'at the pointer');
  assert.deepEqual(await page.evaluate(() => window.__keysSeen), [' ']);
  t.assertClean();
  await t.close();
});

test('a 2 x 2 px band with Shift keeps the selection; without modifiers it empties it', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', '');
  const page = t.page;
  await page.click('[data-file-id="b1"]');
  await until(t, (s) => s.selected, ['b1']);
  const pane = await page.locator('.column-pane').first().boundingBox();
  const x = pane.x + 100;
  const y = pane.y + pane.height - 40;

  await page.keyboard.down('Shift');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 2, y + 2);
  await page.mouse.up();
  await page.keyboard.up('Shift');
  await until(t, (s) => s.selected, ['b1']);

  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 2, y + 2);
  await page.mouse.up();
  await until(t, (s) => s.selected, []);
  assert.deepEqual((await log(t)).filter((e) => e[0] === 'marquee'), [['marquee', [], 'replace']]);
  t.assertClean();
  await t.close();
});

test('a band selects the items it strictly overlaps, in document order, and draws its rectangle', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', '');
  await setMode(t, 'grid');
  const page = t.page;
  await page.locator('[data-file-id="p1"]').waitFor();
  const grid = await page.locator('.grid-view').boundingBox();
  const shoot = await page.locator('[data-folder-path="Shoot"]').boundingBox();
  const bashrc = await page.locator('[data-file-id="b1"]').boundingBox();
  // From the grid's padding below the cards, up and left into Shoot and .bashrc but not Archive.
  const bottom = grid.y + grid.height - 4;
  const start = { x: bashrc.x + bashrc.width - 5, y: bottom };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(shoot.x + shoot.width - 5, shoot.y + 5, { steps: 4 });
  const rect = await page.locator('.marquee-rect').boundingBox();
  assert.ok(rect && rect.width > 50 && rect.height > 50, 'the band is drawn while dragging');
  await page.mouse.up();
  assert.equal(await page.locator('.marquee-rect').count(), 0);
  await until(t, (s) => s.selected, ['folder:Shoot', 'b1']);

  // Ctrl adds the next band to what is selected.
  const photo = await page.locator('[data-file-id="p1"]').boundingBox();
  await page.keyboard.down('Control');
  await page.mouse.move(photo.x + photo.width - 2, bottom);
  await page.mouse.down();
  await page.mouse.move(photo.x + photo.width - 10, photo.y + photo.height - 5, { steps: 2 });
  await page.mouse.up();
  await page.keyboard.up('Control');
  await until(t, (s) => s.selected, ['folder:Shoot', 'b1', 'p1']);

  // A press on a card starts no band.
  await page.mouse.move(photo.x + 10, photo.y + 10);
  await page.mouse.down();
  await page.mouse.move(photo.x + 100, photo.y + 100);
  assert.equal(await page.locator('.marquee-rect').count(), 0);
  await page.mouse.up();
  t.assertClean();
  await t.close();
});

async function startRename(t, id) {
  await t.page.evaluate((fileId) => window.__files.setRenaming(fileId), id);
  const input = t.page.locator('.rename-input');
  await t.page.waitForFunction(() => document.activeElement?.classList.contains('rename-input'));
  return {
    input,
    selection: () =>
      t.page.evaluate(() => {
        const el = document.activeElement;
        return el.value.slice(el.selectionStart, el.selectionEnd);
      }),
  };
}

test('rename: the base name is preselected, a dot-file selects whole, an unchanged name sends nothing', async () => {
  const t = await openFiles(h, {
    rename_file: () => {
      throw new Error('Rename is not available in Lanternwick v1.');
    },
  });
  await load(t, 'r1', '');
  const page = t.page;

  let edit = await startRename(t, 'p1');
  assert.equal(await edit.selection(), 'photo.final');
  const row = page.locator('[data-file-id="p1"]');
  assert.equal(await row.getAttribute('tabindex'), '-1');
  assert.equal(await row.getAttribute('draggable'), 'false');
  // Clicks and keys stay in the field: no selection change, no preview, no window shortcut.
  await edit.input.click();
  await edit.input.dblclick();
  await page.keyboard.press('Escape');
  assert.deepEqual((await log(t)).map((e) => e[0]), ['renameCancel']);

  edit = await startRename(t, 'b1');
  assert.equal(await edit.selection(), '.bashrc');
  await edit.input.fill('  .bashrc  ');
  await page.keyboard.press('Enter');

  edit = await startRename(t, 'p1');
  await edit.input.fill('');
  await page.locator('.breadcrumbs').click();
  assert.deepEqual((await log(t)).map((e) => e[0]), ['renameCancel', 'renameCancel', 'renameCancel']);
  assert.equal(t.callsOf('rename_file').length, 0);

  edit = await startRename(t, 'p1');
  await edit.input.fill(' cover.jpg ');
  await page.keyboard.press('Enter');
  await page.locator('.toast-message').waitFor();
  assert.deepEqual(
    t.callsOf('rename_file').map((c) => c.args),
    [{ roomId: 'r1', mediaId: 'p1', newName: 'cover.jpg' }],
  );
  assert.deepEqual(await toasts(t), ['Rename is not available in Lanternwick v1.']);
  assert.equal(await row.locator('.row-name').textContent(), 'photo.final.jpg');
  t.assertClean();
  await t.close();
});

test('list headers: "Modified" starts descending, then ascending; the choice is stored', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', '');
  await setMode(t, 'list');
  const page = t.page;
  const header = (name) => page.locator('.list-header-cell', { hasText: name });
  const sort = () => page.evaluate(() => [window.__files.fb.sortField, window.__files.fb.sortDirection]);
  assert.equal(await header('Name').locator('svg').count(), 1);
  assert.equal(await header('Kind').evaluate((el) => el.tagName), 'SPAN');

  await header('Modified').click();
  await until(t, (s) => s.files, ['b1', 'p1']);
  assert.deepEqual(await sort(), ['updated', 'desc']);
  await header('Modified').click();
  await until(t, (s) => s.files, ['p1', 'b1']);
  assert.deepEqual(await sort(), ['updated', 'asc']);
  await header('Size').click();
  assert.deepEqual(await sort(), ['size', 'asc']);
  assert.deepEqual(
    await page.evaluate(() => ['field', 'dir'].map((k) => localStorage.getItem(`file-browser-sort-${k}`))),
    ['size', 'asc'],
  );
  // Folder rows: singular count, a dash for the date, kind "Folder".
  const day = page.locator('[data-folder-path="Shoot"] .list-cell');
  assert.deepEqual(await day.allTextContents(), ['', 'Shoot', '2 files', '—', 'Folder']);
  t.assertClean();
  await t.close();
});

test('status bar and inspector follow the selection', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', '');
  await setMode(t, 'list');
  const page = t.page;
  const status = async () => [
    await page.locator('.file-status-text').textContent(),
    await page.locator('.file-status-bar-size').textContent(),
  ];
  assert.deepEqual(await status(), ['2 folders · 2 files', '2.10 KB']);
  assert.equal(await page.locator('.inspector-empty').textContent(), 'Select a file to see details.');

  await page.click('[data-folder-path="Shoot"]');
  await until(t, (s) => [s.folder, s.selected], ['', ['folder:Shoot']]);
  assert.deepEqual(await status(), ['1 folder selected', '2.10 KB']);
  assert.equal(await page.locator('.inspector-title').textContent(), 'Details');

  await page.click('[data-file-id="p1"]', { modifiers: ['Control'] });
  assert.deepEqual(await status(), ['1 file, 1 folder selected', '2.00 KB']);
  assert.equal(await page.locator('.inspector-title').textContent(), '2 items selected');
  assert.equal(await page.locator('.inspector-empty').textContent(), 'Select a single file to see details.');

  await page.click('[data-file-id="p1"]');
  const terms = await page.locator('.inspector-terms > *').allTextContents();
  assert.deepEqual(terms.slice(0, 4), ['Kind', 'Image', 'Size', '2.00 KB']);
  assert.deepEqual(terms.slice(6), ['SHA-256', '—']);
  assert.equal(await page.getByRole('button', { name: 'Close inspector' }).count(), 1);
  t.assertClean();
  await t.close();
});

test('the inspector shows the folder path and the shortened hash of a file below the root', async () => {
  const hash = 'a'.repeat(8) + 'b'.repeat(48) + 'c'.repeat(8);
  const files = FILES.map((f) => (f.id === 'c1' ? { ...f, sha256: hash, displayFolderPath: 'Shoot' } : f));
  const t = await openFiles(h, { list_manifest: listManifest({ files }) });
  await load(t, 'r1', 'Shoot', { selectAfterLoad: ['c1'] });
  const terms = await t.page.locator('.inspector-terms > *').allTextContents();
  assert.deepEqual(terms, [
    ...['Kind', 'Video', 'Size', '1.00 MB', 'Modified', terms[5]],
    ...['Path', '/Shoot', 'SHA-256', 'aaaaaaaa…cccccccc'],
  ]);
  assert.equal(await t.page.locator('.inspector-terms dd').last().getAttribute('title'), hash);
  t.assertClean();
  await t.close();
});

test('a thumbnail that fails is replaced by the icon in that row only, and stays replaced', async () => {
  const files = FILES.map((f) =>
    f.id === 'p1' ? { ...f, thumbnailUrl: GOOD_THUMB } : f.id === 'b1' ? { ...f, thumbnailUrl: BAD_THUMB } : f,
  );
  const t = await openFiles(h, { list_manifest: listManifest({ files }) });
  await load(t, 'r1', '');
  const page = t.page;
  const img = (id) => page.locator(`[data-file-id="${id}"] img`);
  await page.waitForFunction(() => !document.querySelector('[data-file-id="b1"] img'));
  await page.waitForFunction(() => document.querySelector('[data-file-id="p1"] img')?.complete);
  assert.equal(await img('p1').getAttribute('loading'), 'lazy');
  assert.equal(await img('p1').getAttribute('alt'), '');
  assert.equal(await img('p1').getAttribute('draggable'), 'false');
  assert.equal(await page.locator('[data-file-id="b1"] svg').count(), 1);

  await page.click('[data-file-id="b1"]');
  await until(t, (s) => s.selected, ['b1']);
  assert.equal(await img('b1').count(), 0);
  assert.equal(await img('p1').count(), 1);
  t.assertClean();
  await t.close();
});

test('grid cards: "{count} files" always plural, badges only for media, loading and empty', async () => {
  let release;
  const t = await openFiles(h, {
    list_manifest: async (args) => {
      if (args.folder === 'Archive') await new Promise((ok) => (release = ok));
      return listManifest()(args);
    },
  });
  await load(t, 'r1', '');
  await setMode(t, 'grid');
  const page = t.page;
  await page.click('[data-folder-path="Shoot"]');
  await until(t, (s) => s.folder, '');
  await page.dblclick('[data-folder-path="Shoot"]');
  await until(t, (s) => s.folder, 'Shoot');
  assert.equal(await page.locator('[data-folder-path="Shoot/Day1"] .card-meta').textContent(), '1 files');
  assert.equal(await page.locator('[data-file-id="c1"] .card-badge').textContent(), 'Video');
  await load(t, 'r1', '');
  await page.locator('[data-file-id="b1"]').waitFor();
  assert.equal(await page.locator('[data-file-id="b1"] .card-badge').count(), 0);

  await t.page.evaluate(() => {
    window.__pending = window.__files.load('r1', 'Archive');
  });
  await page.locator('.skeleton-row').first().waitFor();
  assert.equal(await page.locator('.skeleton-row').count(), 8);
  release();
  await page.getByText('Upload files or navigate to another folder.').waitFor();
  assert.equal(await page.locator('.empty-state-title').textContent(), 'Empty folder');
  const opens = (await log(t)).filter((e) => e[0] === 'open');
  assert.deepEqual(opens, [['open', 'Shoot', null]]);
  t.assertClean();
  await t.close();
});

test('breadcrumbs: the root button and the current crumb are marked as the current page', async () => {
  const t = await openFiles(h);
  await load(t, 'r1', 'Shoot/Day1');
  const page = t.page;
  const nav = page.getByRole('navigation', { name: 'Folder path' });
  assert.deepEqual(await nav.locator('button').allTextContents(), ['', 'Shoot', 'Day1']);
  assert.equal(await nav.locator('[aria-current="page"]').textContent(), 'Day1');
  await nav.getByRole('button', { name: 'Room root' }).click();
  await until(t, (s) => s.folder, '');
  assert.equal(await nav.getByRole('button', { name: 'Room root' }).getAttribute('aria-current'), 'page');
  t.assertClean();
  await t.close();
});

test('column scroller: the current pane comes into view, wheel rules, edge marks', async () => {
  const deep = ['A', 'A/B', 'A/B/C', 'A/B/C/D', 'A/B/C/D/E'];
  const files = deep.map((folder, i) => ({ ...FILES[0], id: `d${i}`, folderPath: folder }));
  const t = await openFiles(h, { list_manifest: listManifest({ files }) }, { viewport: { width: 900, height: 600 } });
  await load(t, 'r1', 'A/B/C/D/E');
  const page = t.page;
  const scroller = page.locator('.column-view-scroller');
  const frame = page.locator('.column-view');
  const metrics = () => scroller.evaluate((el) => ({ left: el.scrollLeft, max: el.scrollWidth - el.clientWidth }));
  await page.waitForFunction(() => {
    const el = document.querySelector('.column-view-scroller');
    return el.scrollLeft > 0 && Math.abs(el.scrollLeft - (el.scrollWidth - el.clientWidth)) < 1;
  });
  assert.equal(await frame.getAttribute('data-can-scroll-left'), 'true');
  assert.equal(await frame.getAttribute('data-can-scroll-right'), 'false');

  const box = await scroller.boundingBox();
  await page.mouse.move(box.x + 100, box.y + 100);
  const farRight = (await metrics()).left;
  await page.keyboard.down('Shift');
  await page.mouse.wheel(0, -300);
  await page.keyboard.up('Shift');
  await page.waitForFunction((x) => document.querySelector('.column-view-scroller').scrollLeft < x, farRight);
  const afterShift = await metrics();
  await page.mouse.wheel(-5000, 10);
  await page.waitForFunction(() => document.querySelector('.column-view-scroller').scrollLeft === 0);
  assert.ok(afterShift.left > 0);
  await page.waitForFunction(() => document.querySelector('.column-view').dataset.canScrollLeft === 'false');
  assert.equal(await frame.getAttribute('data-can-scroll-right'), 'true');
  // A vertical wheel leaves the scroller where it is.
  await page.mouse.wheel(0, 200);
  assert.equal((await metrics()).left, 0);
  t.assertClean();
  await t.close();
});
