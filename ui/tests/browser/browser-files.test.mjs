import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { manifest, toastTexts, waitForToast } from './shell-data.mjs';

const MIME = 'application/x-quarrytide-download';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

async function openBrowser({ props = {}, view = 'list', commands = {}, storage = {}, viewport, listing } = {}) {
  const local = { ...(view ? { 'file-view-mode': view } : {}), ...storage };
  const t = await h.open({
    scene: 'file-browser',
    commands: { list_manifest: manifest(listing), ...commands },
    storage: { local },
    viewport,
  });
  await t.page.evaluate((p) => window.__scene.mount(p), { roomId: 'room-1', ...props });
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  return t;
}

const events = (t) => t.page.evaluate(() => window.__scene.events.slice());
const pressed = (t, selector) => t.page.locator(selector).first().getAttribute('aria-pressed');
const ctrlClick = (t, selector) => t.page.locator(selector).first().click({ modifiers: ['Control'] });

// Fires a right-click at a chosen point of an element; answers whether the default was cancelled.
function contextMenuAt(t, selector, x, y) {
  return t.page.evaluate(
    ([sel, cx, cy]) => {
      const el = document.querySelector(sel);
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: cx, clientY: cy, button: 2 });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    },
    [selector, x, y],
  );
}

// Drags an element onto the status bar with the real mouse; answers what its dragstart carried
// once the browser's handlers ran, and whether they refused it.
async function dragStart(t, selector) {
  await t.page.evaluate((mime) => {
    window.__drags = [];
    if (window.__dragRecorder) return;
    window.__dragRecorder = true;
    window.addEventListener('dragstart', (e) =>
      window.__drags.push({ refused: e.defaultPrevented, data: e.dataTransfer.getData(mime), effect: e.dataTransfer.effectAllowed }),
    );
  }, MIME);
  await t.page.locator(selector).first().dragTo(t.page.locator('.file-status-bar'));
  return t.page.evaluate(() => window.__drags[0]);
}

test('a stored grid mode shows the grid view, and no stored mode the column view', async () => {
  const grid = await openBrowser({ view: 'grid' });
  assert.equal(await pressed(grid, 'button[aria-label="Grid view"]'), 'true');
  assert.equal(await grid.page.locator('[aria-label="Column file browser"]').count(), 0);
  await grid.page.locator('button[aria-label="List view"]').click();
  assert.equal(await grid.page.evaluate(() => localStorage.getItem('file-view-mode')), 'list');
  grid.assertClean();
  await grid.close();

  const column = await openBrowser({ view: null });
  assert.equal(await pressed(column, 'button[aria-label="Column view"]'), 'true');
  await column.page.locator('[aria-label="Column file browser"]').waitFor();
  column.assertClean();
  await column.close();
});

test('drops from the desktop upload only with rights; the handler sees the newest rights', async () => {
  const t = await openBrowser({ props: { canUpload: false } });
  assert.ok(t.listeners('drag-drop') > 0);
  await t.emit('drag-enter', { paths: ['/home/ed/clip.mov'] });
  assert.equal(await t.page.locator('.upload-overlay').count(), 0);
  await t.emit('drag-drop', { paths: ['/home/ed/clip.mov'] });
  await waitForToast(t.page, 'Uploads are disabled in this room.');
  assert.deepEqual(await events(t), []);

  await t.page.evaluate(() => window.__scene.mount({ roomId: 'room-1', canUpload: true }));
  await t.emit('drag-over', { paths: ['/home/ed/clip.mov'] });
  await t.page.locator('.upload-overlay', { hasText: 'to root folder' }).waitFor();
  await t.emit('drag-leave', null);
  await t.page.locator('.upload-overlay').waitFor({ state: 'detached' });
  await t.emit('drag-drop', { paths: ['/home/ed/clip.mov', '  ', '/home/ed/b-roll'] });
  assert.deepEqual(await events(t), [{ type: 'upload', paths: ['/home/ed/clip.mov', '/home/ed/b-roll'] }]);
  t.assertClean();
  await t.close();
});

// The menu opens with a short scale-in: measure once it has run, not mid-way.
const settled = (t) => t.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));

test('the context menu stays 8 px inside the viewport, and an oversized one stands at 8, 8', async () => {
  const t = await openBrowser({ props: { canUpload: true, canDownload: true } });
  await contextMenuAt(t, '[data-file-id="f1"]', 1275, 855);
  await settled(t);
  const box = await t.page.locator('[role="menu"][aria-label="File actions"]').boundingBox();
  assert.equal(Math.round(box.x + box.width), 1272);
  assert.equal(Math.round(box.y + box.height), 852);
  // The first enabled item takes the focus; Up wraps to the last, Escape closes and gives the
  // focus back.
  await t.page.locator('[role="menuitem"]', { hasText: 'Quick Look' }).and(t.page.locator(':focus')).waitFor();
  await t.page.keyboard.press('ArrowUp');
  assert.equal(await t.page.evaluate(() => document.activeElement?.textContent), 'Rename');
  await t.page.keyboard.press('Escape');
  assert.equal(await t.page.locator('[role="menu"]').count(), 0);
  t.assertClean();
  await t.close();

  const small = await openBrowser({ props: { canUpload: true, canDownload: true }, viewport: { width: 180, height: 100 } });
  await contextMenuAt(small, '[data-file-id="f1"]', 150, 90);
  await settled(small);
  const menu = await small.page.locator('[role="menu"]').boundingBox();
  assert.ok(menu.width > 180 - 16 || menu.height >= 100 - 16, 'the menu does not fit');
  assert.deepEqual([Math.round(menu.x), Math.round(menu.y)], [8, 8]);
  small.assertClean();
  await small.close();
});

test('a right-click keeps a selection it falls in and replaces one it misses', async () => {
  const t = await openBrowser({ props: { canDownload: true } });
  for (const id of ['f1', 'f2', 'f3']) await ctrlClick(t, `[data-file-id="${id}"]`);
  await t.page.locator('[data-file-id="f2"]').first().click({ button: 'right' });
  await t.page.locator('[role="menu"]').waitFor();
  for (const id of ['f1', 'f2', 'f3']) assert.equal(await pressed(t, `[data-file-id="${id}"]`), 'true');
  assert.equal(await t.page.locator('.btn-download').textContent(), 'Download (3)');
  // The window click closes the menu.
  await t.page.mouse.click(5, 5);
  assert.equal(await t.page.locator('[role="menu"]').count(), 0);

  await t.page.locator('[data-folder-path="a"]').first().click({ button: 'right' });
  await t.page.locator('[role="menuitem"]', { hasText: 'Download folder' }).click();
  assert.equal(await pressed(t, '[data-file-id="f1"]'), 'false');
  assert.deepEqual(await events(t), [{ type: 'download', ids: ['f4', 'f5'], label: 'a' }]);
  t.assertClean();
  await t.close();
});

test('a right-click on empty space opens the menu only with upload rights, never the native one', async () => {
  const t = await openBrowser({ props: { canUpload: false } });
  assert.equal(await contextMenuAt(t, '.file-browser-content', 600, 500), true);
  assert.equal(await t.page.locator('[role="menu"]').count(), 0);
  await t.page.evaluate(() => window.__scene.mount({ roomId: 'room-1', canUpload: true }));
  await contextMenuAt(t, '.file-browser-content', 600, 500);
  assert.deepEqual(await t.page.locator('[role="menuitem"]').allTextContents(), ['New folder', 'Upload files…']);
  t.assertClean();
  await t.close();
});

test('window keys: Down picks the first folder, Escape clears, Backspace opens the parent', async () => {
  const t = await openBrowser({ view: 'column' });
  await t.page.keyboard.press('ArrowDown');
  assert.equal(await pressed(t, '[data-folder-path="a"]'), 'true');
  await t.page.keyboard.press('Shift+ArrowDown');
  assert.equal(await pressed(t, '[data-folder-path="media"]'), 'true');
  assert.equal(await pressed(t, '[data-folder-path="a"]'), 'true');
  await t.page.keyboard.press('Escape');
  assert.equal(await pressed(t, '[data-folder-path="a"]'), 'false');

  await t.page.locator('[data-folder-path="a"]').first().click();
  await t.page.locator('[data-folder-path="a/b"]').first().click();
  await t.page.locator('nav[aria-label="Folder path"] [aria-current="page"]', { hasText: 'b' }).waitFor();
  await t.page.keyboard.press('Backspace');
  await t.page.locator('nav[aria-label="Folder path"] [aria-current="page"]', { hasText: 'a' }).waitFor();
  t.assertClean();
  await t.close();
});

test('with a truncated listing a selected folder disables Download and no folder can be dragged', async () => {
  const t = await openBrowser({ props: { canDownload: true }, listing: { hasMore: true } });
  const notice = await t.page.locator('.partial-notice').textContent();
  assert.equal(notice, 'Partial result: 5 files loaded. Open a narrower folder to see or download the rest.');
  await t.page.locator('[data-folder-path="a"]').first().click();
  assert.equal(await t.page.locator('.btn-download').isDisabled(), true);
  // Enter with no row focused downloads the selection: refused with the narrower-folder warning.
  await t.page.evaluate(() => document.activeElement?.blur());
  await t.page.keyboard.press('Enter');
  await waitForToast(t.page, 'Open a narrower folder before downloading it');
  const drag = await dragStart(t, '[data-folder-path="media"]');
  assert.deepEqual(drag, { refused: true, data: '', effect: drag.effect });
  await waitForToast(t.page, 'Open the folder before downloading it');
  // A file selected by itself still goes.
  await t.page.locator('[data-file-id="f2"]').first().click();
  await t.page.locator('.btn-download').click();
  assert.deepEqual(await events(t), [{ type: 'download', ids: ['f2'], label: '1 file selected' }]);
  t.assertClean();
  await t.close();
});

test('the toolbar counts selected keys and downloads the expanded selection', async () => {
  const t = await openBrowser({ props: { canDownload: true } });
  assert.equal(await t.page.locator('.btn-download').isDisabled(), true);
  for (const sel of ['[data-folder-path="a"]', '[data-file-id="f1"]', '[data-file-id="f2"]']) await ctrlClick(t, sel);
  assert.equal(await t.page.locator('.btn-download').textContent(), 'Download (3)');
  await t.page.locator('.btn-download').click();
  assert.deepEqual(await events(t), [{ type: 'download', ids: ['f1', 'f2', 'f4', 'f5'], label: '2 files, 1 folder selected' }]);
  // The inspector shows a file only for a selection of one file; its flag is kept.
  await t.page.getByRole('button', { name: 'Show inspector' }).click();
  await t.page.locator('.inspector-title', { hasText: '3 items selected' }).waitFor();
  assert.equal(await t.page.evaluate(() => localStorage.getItem('inspector-open')), '1');
  await t.page.locator('[data-file-id="f3"]').first().click();
  await t.page.locator('.inspector-pane').getByText('gamma.wav').first().waitFor();
  await t.page.getByRole('button', { name: 'Hide inspector' }).click();
  assert.equal(await t.page.evaluate(() => localStorage.getItem('inspector-open')), '0');
  t.assertClean();
  await t.close();
});

test('drags out carry the download payload as a copy', async () => {
  const t = await openBrowser({ props: { canDownload: true } });
  const one = await dragStart(t, '[data-file-id="f1"]');
  assert.deepEqual(one, { refused: false, data: JSON.stringify({ ids: ['f1'], label: 'alpha.mov' }), effect: 'copy' });
  await ctrlClick(t, '[data-file-id="f2"]');
  await ctrlClick(t, '[data-folder-path="a"]');
  const many = await dragStart(t, '[data-folder-path="a"]');
  assert.deepEqual(JSON.parse(many.data), { ids: ['f2', 'f4', 'f5'], label: '1 file, 1 folder selected' });
  const folder = await dragStart(t, '[data-folder-path="media"]');
  assert.deepEqual(JSON.parse(folder.data), { ids: [], label: 'media' });
  t.assertClean();
  await t.close();
});

test('pickers hand their paths on and report failures; the new-folder prompt checks its name', async () => {
  const t = await openBrowser({
    props: { canUpload: true },
    commands: {
      pick_upload_files: ['/home/ed/a.mov'],
      pick_upload_folders: () => {
        throw new Error('Select no more than 10000 folders at once. Split the upload into smaller groups.');
      },
    },
  });
  await t.page.getByRole('button', { name: 'Upload', exact: true }).click();
  await t.page.getByRole('button', { name: 'Upload folder' }).click();
  await waitForToast(t.page, 'Select no more than 10000 folders at once.');
  assert.deepEqual(await events(t), [{ type: 'upload', paths: ['/home/ed/a.mov'] }]);

  await t.page.getByRole('button', { name: 'New folder' }).click();
  const field = t.page.getByRole('dialog', { name: 'New folder' }).getByLabel('Folder name');
  await field.and(t.page.locator(':focus')).waitFor();
  await t.page.getByRole('button', { name: 'Create' }).click();
  await waitForToast(t.page, 'Enter a folder name');
  await field.fill('Selects');
  await field.press('Enter');
  await waitForToast(t.page, 'Folder ready for uploads');
  assert.equal(await t.page.getByRole('dialog').count(), 0);
  await t.page.locator('[data-folder-path="Selects"]').first().waitFor();
  assert.ok((await toastTexts(t.page)).every((m) => !m.includes('not found')));
  t.assertClean();
  await t.close();
});

test('the preview shows the failure of its address and closes with Escape', async () => {
  const t = await openBrowser({
    props: { canDownload: true },
    commands: {
      get_preview_url: () => {
        throw new Error('Previews are not available in this version');
      },
    },
  });
  await t.page.locator('[data-file-id="f1"]').first().dblclick();
  const dialog = t.page.getByRole('dialog', { name: 'alpha.mov' });
  await dialog.getByText('Previews are not available in this version').waitFor();
  assert.deepEqual(t.callsOf('get_preview_url').map((c) => c.args), [{ roomId: 'room-1', mediaId: 'f1' }]);
  // Keys behind the dialog do nothing: Enter would otherwise download the selection.
  await t.page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 0);
  assert.equal(await pressed(t, '[data-file-id="f1"]'), 'true');
  t.assertClean();
  await t.close();
});

test('F2 renames the one selected file through the state hook, only with upload rights', async () => {
  const t = await openBrowser({
    props: { canUpload: true, canDownload: true },
    commands: {
      rename_file: () => {
        throw new Error('Renaming files is not available in this version');
      },
    },
  });
  await t.page.locator('[data-file-id="f1"]').first().click();
  await t.page.keyboard.press('F2');
  const field = t.page.locator('input.rename-input');
  await field.and(t.page.locator(':focus')).waitFor();
  await field.fill('opening.mov');
  await field.press('Enter');
  await waitForToast(t.page, 'Renaming files is not available in this version');
  assert.deepEqual(t.callsOf('rename_file').map((c) => c.args), [{ roomId: 'room-1', mediaId: 'f1', newName: 'opening.mov' }]);
  assert.equal(await field.count(), 0);

  await t.page.evaluate(() => window.__scene.mount({ roomId: 'room-1', canUpload: false, canDownload: true }));
  await t.page.locator('[data-file-id="f1"]').first().click();
  await t.page.keyboard.press('F2');
  assert.equal(await t.page.locator('input.rename-input').count(), 0);
  t.assertClean();
  await t.close();
});
