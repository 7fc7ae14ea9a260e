// A small room for the file-view suites, served by a fake list_manifest, and helpers to read the
// file-browser state of the "files" scene.
import assert from 'node:assert/strict';

// A 1 x 1 PNG, and bytes that no browser can decode as an image.
export const GOOD_THUMB =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
export const BAD_THUMB = 'data:image/png;base64,AAAA';

const file = (id, originalName, folderPath, extra = {}) => ({
  id,
  originalName,
  displayName: null,
  folderPath,
  displayFolderPath: null,
  fileSize: '0',
  sha256: null,
  thumbnailUrl: null,
  mediaKind: null,
  updatedAt: '2026-01-15T10:00:00Z',
  ...extra,
});

export const FILES = [
  file('p1', 'photo.final.jpg', null, { fileSize: '2048', updatedAt: '2026-01-10T10:00:00Z' }),
  file('b1', '.bashrc', '', { fileSize: '100', updatedAt: '2026-01-14T10:00:00Z' }),
  file('c1', 'clip.MOV', 'Shoot', { fileSize: '1048576' }),
  file('c2', 'take2.mov', 'Shoot/Day1', { fileSize: '10' }),
];
export const FOLDERS = ['Shoot', 'Shoot/Day1', 'Archive'];

const folderOf = (f) => (f.displayFolderPath || f.folderPath || '').replace(/^\/+|\/+$/g, '');

// The manifest of one folder: its files and everything below it, with every folder of the room.
export function manifest(folder = '', { files = FILES, hasMore = false } = {}) {
  const inside = files.filter((f) => folder === '' || folderOf(f) === folder || folderOf(f).startsWith(`${folder}/`));
  return {
    room: { roomId: 'r1' },
    generatedAt: '2026-01-15T12:00:00Z',
    folders: FOLDERS.map((path, i) => ({ id: `d${i}`, name: path, path, parentId: null, ancestorIds: [] })),
    files: inside,
    nextCursor: null,
    hasMore,
  };
}

export const listManifest = (options) => (args) => manifest(args.folder ?? '', options);

export async function openFiles(h, commands = {}, options = {}) {
  const t = await h.open({ scene: 'files', commands: { list_manifest: listManifest(), ...commands }, ...options });
  await t.page.waitForFunction(() => window.__files?.fb !== undefined);
  return t;
}

export function readState(t) {
  return t.page.evaluate(() => {
    const fb = window.__files.fb;
    return {
      folder: fb.currentFolder,
      files: fb.visibleFiles.map((f) => f.id),
      children: fb.childFolders,
      selected: [...fb.selectedIds],
      loading: fb.loading,
      truncated: fb.truncated,
    };
  });
}

// Polls the scene until `pick(state)` deep-equals `expected` (React renders after the awaited
// call returns), then asserts it.
export async function until(t, pick, expected, timeout = 3000) {
  const end = Date.now() + timeout;
  let got;
  for (;;) {
    got = pick(await readState(t));
    try {
      assert.deepEqual(got, expected);
      return;
    } catch (error) {
      if (Date.now() > end) throw error;
    }
    await new Promise((ok) => setTimeout(ok, 20));
  }
}

export const load = (t, room, folder = '', options = {}) =>
  t.page.evaluate(([r, f, o]) => window.__files.load(r, f, o), [room, folder, options]);

export const toasts = (t) => t.page.locator('.toast-message').allTextContents();
