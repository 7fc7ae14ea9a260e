import { describe, expect, it } from 'vitest';

import {
  downloadButtonText,
  fileDrag,
  folderDrag,
  NARROWER_FOLDER_TEXT,
  OPEN_FOLDER_TEXT,
  partialResultNotice,
  selectionDownload,
} from './downloadPlan';
import { browserKeyAction, extendedSelection, type KeyContext, movedIndex, referenceIndex } from './keyboard';
import { clampMenuPosition, menuEntries, menuFocusTarget } from './menuModel';

const files = [
  { id: 'f1', originalName: 'one.mov', folderPath: 'a' },
  { id: 'f2', originalName: 'two.mov', folderPath: 'a/b' },
  { id: 'f3', originalName: 'three.mov', folderPath: '' },
];
const collect = (path: string) => files.filter((f) => f.folderPath === path || f.folderPath.startsWith(`${path}/`)).map((f) => f.id);

describe('context menu', () => {
  it('clamps the menu 8 px inside the viewport and pins an oversized one at 8, 8', () => {
    const vp = { width: 1280, height: 860 };
    expect(clampMenuPosition({ x: 1270, y: 850 }, { width: 200, height: 120 }, vp)).toEqual({ x: 1072, y: 732 });
    expect(clampMenuPosition({ x: 2, y: 3 }, { width: 200, height: 120 }, vp)).toEqual({ x: 8, y: 8 });
    expect(clampMenuPosition({ x: 600, y: 400 }, { width: 2000, height: 900 }, vp)).toEqual({ x: 8, y: 8 });
    expect(clampMenuPosition({ x: 300, y: 200 }, { width: 200, height: 120 }, vp)).toEqual({ x: 300, y: 200 });
  });

  it('lists the items by kind and rights', () => {
    const labels = (kind: 'file' | 'folder' | 'empty', canDownload: boolean, canUpload: boolean, truncated = false) =>
      menuEntries(kind, { canDownload, canUpload, truncated }).map((e) => (e.type === 'item' ? e.label : '-'));
    expect(labels('file', true, true)).toEqual(['Quick Look', '-', 'Download file', '-', 'Rename']);
    expect(labels('file', false, false)).toEqual(['Quick Look']);
    expect(labels('folder', true, false)).toEqual(['Open folder', '-', 'Download folder']);
    expect(labels('empty', false, true)).toEqual(['New folder', '-', 'Upload files…']);
    const truncated = menuEntries('folder', { canDownload: true, canUpload: false, truncated: true })[2];
    expect(truncated).toMatchObject({ disabled: true, title: 'Open the folder to load a narrower result' });
  });

  it.each([
    ['ArrowDown', -1, 0],
    ['ArrowDown', 1, 2],
    ['ArrowDown', 2, 0],
    ['ArrowUp', -1, 2],
    ['ArrowUp', 0, 2],
    ['ArrowUp', 2, 1],
    ['Home', 1, 0],
    ['End', 0, 2],
    ['a', 0, null],
  ])('%s from %i among three goes to %j', (key, from, to) => {
    expect(menuFocusTarget(key, from, 3)).toBe(to);
  });
});

describe('keyboard', () => {
  const ctx = (over: Partial<KeyContext> = {}): KeyContext => ({
    menuOpen: false,
    blocked: false,
    rowFocused: false,
    hasItems: true,
    selectionSize: 0,
    currentFolder: '',
    canDownload: false,
    canUpload: false,
    singleFileSelected: false,
    grid: false,
    ...over,
  });
  const key = (k: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean } = {}) => ({
    key: k,
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    shiftKey: !!mods.shift,
  });

  it('starts a move from the focused item, else from the key added last', () => {
    const items = ['folder:a', 'f1', 'f2'];
    expect(referenceIndex(items, new Set(), null)).toBe(-1);
    expect(referenceIndex(items, new Set(['f2', 'folder:a']), null)).toBe(0);
    expect(referenceIndex(items, new Set(['gone']), null)).toBe(-1);
    // After "select all" the key added last is far away; the focused row is where the user is.
    expect(referenceIndex(items, new Set(['folder:a', 'f1', 'f2']), 'folder:a')).toBe(0);
    expect(referenceIndex(items, new Set(['f2']), 'elsewhere')).toBe(2);
  });

  it('moves by item, row, page and to the ends without wrapping', () => {
    const line = { columns: 1, pageRows: 5 };
    const grid = { columns: 4, pageRows: 2 };
    const cases: Array<[number, number, 'item' | 'row' | 'page' | 'end', 1 | -1, typeof line, number]> = [
      // count, from, unit, direction, geometry, to
      [3, -1, 'row', 1, line, 0],
      [3, -1, 'row', -1, line, 2],
      [3, 0, 'row', 1, line, 1],
      [3, 2, 'row', 1, line, 2],
      [3, 0, 'row', -1, line, 0],
      [0, -1, 'row', 1, line, -1],
      [100, 10, 'page', 1, line, 15],
      [100, 97, 'page', 1, line, 99],
      [100, 3, 'page', -1, line, 0],
      [100, 50, 'end', 1, line, 99],
      [100, 50, 'end', -1, line, 0],
      [100, -1, 'end', 1, line, 99],
      // The grid: 10 cards in rows of 4 (0-3, 4-7, 8-9).
      [10, 1, 'item', 1, grid, 2],
      [10, 4, 'item', -1, grid, 3],
      [10, 1, 'row', 1, grid, 5],
      [10, 5, 'row', 1, grid, 9],
      [10, 6, 'row', 1, grid, 9],
      [10, 9, 'row', 1, grid, 9],
      [10, 2, 'row', -1, grid, 2],
      [10, 9, 'row', -1, grid, 5],
      [10, 1, 'page', 1, grid, 9],
      [20, 1, 'page', 1, grid, 9],
    ];
    for (const [count, from, unit, direction, geometry, to] of cases) {
      expect([count, from, unit, direction, movedIndex(count, from, unit, direction, geometry)]).toEqual([count, from, unit, direction, to]);
    }
  });

  it('a Shift move adds the keys walked, the target last', () => {
    const items = ['a', 'b', 'c', 'd', 'e'];
    expect(extendedSelection(items, new Set(['b']), 1, 3)).toEqual(['b', 'c', 'd']);
    expect(extendedSelection(items, new Set(['e', 'c']), 2, 0)).toEqual(['e', 'c', 'b', 'a']);
    expect(extendedSelection(items, new Set(), -1, 4)).toEqual(['e']);
  });

  it('maps keys to actions with the browser state', () => {
    expect(browserKeyAction(key('ArrowDown', { shift: true }), ctx())).toEqual({ type: 'move', unit: 'row', direction: 1, extend: true });
    expect(browserKeyAction(key('End'), ctx())).toEqual({ type: 'move', unit: 'end', direction: 1, extend: false });
    expect(browserKeyAction(key('PageUp'), ctx())).toEqual({ type: 'move', unit: 'page', direction: -1, extend: false });
    // Left and Right step through the grid's cards only.
    expect(browserKeyAction(key('ArrowLeft'), ctx())).toBeNull();
    expect(browserKeyAction(key('ArrowLeft'), ctx({ grid: true }))).toEqual({ type: 'move', unit: 'item', direction: -1, extend: false });
    expect(browserKeyAction(key('ArrowDown'), ctx({ hasItems: false }))).toBeNull();
    expect(browserKeyAction(key('a', { meta: true }), ctx())).toEqual({ type: 'select-all' });
    expect(browserKeyAction(key('a'), ctx())).toBeNull();
    expect(browserKeyAction(key('Escape'), ctx())).toBeNull();
    expect(browserKeyAction(key('Escape'), ctx({ selectionSize: 2 }))).toEqual({ type: 'clear-selection' });
    expect(browserKeyAction(key('Backspace'), ctx())).toBeNull();
    expect(browserKeyAction(key('Backspace'), ctx({ currentFolder: 'a/b' }))).toEqual({ type: 'open-parent' });
    // Only Escape acts while the menu is open, and nothing while typing or in the prompt.
    expect(browserKeyAction(key('ArrowDown'), ctx({ menuOpen: true }))).toBeNull();
    expect(browserKeyAction(key('Escape'), ctx({ menuOpen: true }))).toEqual({ type: 'close-menu' });
    expect(browserKeyAction(key('Escape'), ctx({ blocked: true, menuOpen: true }))).toBeNull();
  });

  it('downloads on Enter with rights, renames on Enter without them or on F2', () => {
    const one = { selectionSize: 1, singleFileSelected: true };
    expect(browserKeyAction(key('Enter'), ctx({ ...one, canDownload: true, canUpload: true }))).toEqual({
      type: 'download-selection',
    });
    expect(browserKeyAction(key('Enter'), ctx({ canDownload: true }))).toBeNull();
    expect(browserKeyAction(key('Enter'), ctx({ ...one, canUpload: true }))).toEqual({ type: 'rename' });
    expect(browserKeyAction(key('F2'), ctx({ ...one, canDownload: true, canUpload: true }))).toEqual({ type: 'rename' });
    expect(browserKeyAction(key('F2'), ctx({ ...one }))).toBeNull();
    expect(browserKeyAction(key('F2'), ctx({ selectionSize: 1, canUpload: true }))).toBeNull();
    expect(browserKeyAction(key('Enter'), ctx({ ...one, canDownload: true, rowFocused: true }))).toBeNull();
  });
});

describe('downloads and drags', () => {
  it('downloads the expanded selection, refusing folders of a truncated listing', () => {
    expect(selectionDownload(new Set(['f3', 'folder:a']), files, false)).toEqual({
      type: 'carry',
      ids: ['f3', 'f1', 'f2'],
      label: '1 file, 1 folder selected',
    });
    expect(selectionDownload(new Set(['folder:a']), files, true)).toEqual({ type: 'refuse', message: NARROWER_FOLDER_TEXT });
    expect(selectionDownload(new Set(['f1']), files, true)).toMatchObject({ type: 'carry', ids: ['f1'] });
    expect(selectionDownload(new Set(['folder:empty']), files, false)).toBeNull();
  });

  it('drags a file alone, or the selection it belongs to', () => {
    expect(fileDrag(files[0], new Set(), files, false)).toEqual({ type: 'carry', ids: ['f1'], label: 'one.mov' });
    expect(fileDrag(files[0], new Set(['f1', 'f3']), files, false)).toEqual({
      type: 'carry',
      ids: ['f1', 'f3'],
      label: '2 files selected',
    });
    // An unselected file goes alone even while a truncated selection holds a folder.
    expect(fileDrag(files[0], new Set(['folder:a']), files, true)).toMatchObject({ ids: ['f1'] });
    expect(fileDrag(files[0], new Set(['f1', 'folder:a']), files, true)).toEqual({
      type: 'refuse',
      message: NARROWER_FOLDER_TEXT,
    });
  });

  it('drags a folder by its files, and never from a truncated listing', () => {
    expect(folderDrag('a', new Set(), files, false, collect)).toEqual({ type: 'carry', ids: ['f1', 'f2'], label: 'a' });
    expect(folderDrag('a/b', new Set(['folder:a/b', 'f3']), files, false, collect)).toEqual({
      type: 'carry',
      ids: ['f3', 'f2'],
      label: '1 file, 1 folder selected',
    });
    expect(folderDrag('a', new Set(), files, true, collect)).toEqual({ type: 'refuse', message: OPEN_FOLDER_TEXT });
  });

  it('writes the count on the button and groups digits in the notice by locale', () => {
    expect(downloadButtonText(0)).toBe('Download');
    expect(downloadButtonText(3)).toBe('Download (3)');
    expect(partialResultNotice(10000, 'en-US')).toBe(
      'Partial result: 10,000 files loaded. Open a narrower folder to see or download the rest.',
    );
    expect(partialResultNotice(10000, 'de-DE')).toContain('10.000 files');
  });
});
