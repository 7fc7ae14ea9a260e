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
import { browserKeyAction, type KeyContext, steppedKey } from './keyboard';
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
    ...over,
  });
  const key = (k: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean } = {}) => ({
    key: k,
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    shiftKey: !!mods.shift,
  });

  it('steps through the items from the key added last, stopping at the ends', () => {
    const items = ['folder:a', 'f1', 'f2'];
    expect(steppedKey(items, new Set(), 1)).toBe('folder:a');
    expect(steppedKey(items, new Set(), -1)).toBe('f2');
    expect(steppedKey(items, new Set(['f2', 'folder:a']), 1)).toBe('f1');
    expect(steppedKey(items, new Set(['f2']), 1)).toBe('f2');
    expect(steppedKey(items, new Set(['folder:a']), -1)).toBe('folder:a');
    expect(steppedKey(items, new Set(['gone']), -1)).toBe('f2');
    expect(steppedKey([], new Set(), 1)).toBeNull();
    // The focused item wins over the key added last (the selection of "select all" ends far away).
    expect(steppedKey(items, new Set(['folder:a', 'f1', 'f2']), 1, 'folder:a')).toBe('f1');
    expect(steppedKey(items, new Set(['f2']), 1, 'elsewhere')).toBe('f2');
  });

  it('maps keys to actions with the browser state', () => {
    expect(browserKeyAction(key('ArrowDown', { shift: true }), ctx())).toEqual({ type: 'move', direction: 1, extend: true });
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
