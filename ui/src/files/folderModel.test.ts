import { describe, expect, it } from 'vitest';

import {
  childFoldersOf,
  columnPanesOf,
  folderSetOf,
  panesWhileLoading,
  listingFromAnswer,
  listingKey,
  sortFiles,
  visibleFilesOf,
} from './folderModel';
import { parseSortDirection, parseSortField, parseVirtualFolders } from './preferences';
import { planVirtualFolder } from './virtualFolders';
import { selectKey, selectRange } from './selection';
import type { RemoteFile } from './types';

const f = (id: string, extra: Partial<RemoteFile> = {}): RemoteFile => ({
  id,
  originalName: `${id}.mov`,
  folderPath: null,
  ...extra,
});

describe('listings', () => {
  it('reads an answer: folders normalised, de-duplicated and sorted; hasMore exactly true', () => {
    const listing = listingFromAnswer({
      files: [f('x')],
      folders: [{ path: 'b\\c/' }, { path: 'a' }, { path: '/b/c' }, { path: '' }, { path: null }],
      hasMore: true,
    });
    expect(listing).toEqual({ files: [f('x')], folders: ['a', 'b/c'], truncated: true });
    expect(listingFromAnswer({ files: null, hasMore: 'true' })).toEqual({ files: [], folders: [], truncated: false });
    expect(listingFromAnswer(null)).toEqual({ files: [], folders: [], truncated: false });
  });

  it('keys the cache by room and normalised folder', () => {
    expect(listingKey('r', 'a\\b//')).toBe(listingKey('r', 'a/b'));
    expect(listingKey('r1', 'x')).not.toBe(listingKey('r', '1x'));
  });
});

describe('folder model', () => {
  const files = [f('1', { folderPath: 'shoot/day1/cam' }), f('2', { displayFolderPath: 'Zed', folderPath: 'z' })];
  const set = folderSetOf(files, ['archive', 'shoot'], ['shoot/new']);

  it('holds every ancestor and orders children by name in locale order', () => {
    expect([...set].sort()).toEqual(['Zed', 'archive', 'shoot', 'shoot/day1', 'shoot/day1/cam', 'shoot/new']);
    expect(childFoldersOf(set, '')).toEqual(['archive', 'shoot', 'Zed']);
    expect(childFoldersOf(set, 'shoot')).toEqual(['shoot/day1', 'shoot/new']);
  });

  it('builds one pane per level, files only in the current one', () => {
    const visible = [files[0]];
    const panes = columnPanesOf(set, 'shoot/day1', visible);
    expect(panes.map((p) => [p.path, p.label, p.isCurrent, p.files.length])).toEqual([
      ['', 'Root', false, 0],
      ['shoot', 'shoot', false, 0],
      ['shoot/day1', 'day1', true, 1],
    ]);
    expect(panes[1].folders).toEqual(['shoot/day1', 'shoot/new']);
  });

  it('while a folder loads, keeps the panes above it and gives it a pane of its own', () => {
    const panes = columnPanesOf(set, 'shoot', [files[0]]);
    const shown = (loading: boolean, target: string | null) =>
      panesWhileLoading(panes, loading, target).map((p) => [p.pane.path, p.pane.isCurrent, p.loading]);
    expect(shown(false, 'shoot/day1')).toEqual([['', false, false], ['shoot', true, false]]);
    expect(shown(true, 'shoot/day1')).toEqual([['', false, false], ['shoot', true, false], ['shoot/day1', false, true]]);
    expect(shown(true, 'other')).toEqual([['', false, false], ['other', false, true]]);
    expect(shown(true, '')).toEqual([['', false, true]]);
    expect(shown(true, 'shoot')).toEqual([['', false, false], ['shoot', true, true]]);
    expect(shown(true, null)).toEqual([['', false, false], ['shoot', true, true]]);
    expect(panesWhileLoading(panes, true, 'shoot/day1')[2].pane.label).toBe('day1');
  });

  it('filters by the trimmed, lower-cased search text', () => {
    const here = [f('a', { displayName: 'Interview A' }), f('b', { displayName: 'b-roll' }), f('c', { folderPath: 'x' })];
    expect(visibleFilesOf(here, '', '  VIEW ', 'name', 'asc').map((x) => x.id)).toEqual(['a']);
    expect(visibleFilesOf(here, '', '', 'name', 'asc').map((x) => x.id)).toEqual(['b', 'a']);
  });

  it('sorts in both directions, equal sizes and dates by name, equal names in listing order', () => {
    const list = [
      f('small', { fileSize: '10', updatedAt: '2026-01-02T00:00:00Z' }),
      f('big2', { fileSize: 900, updatedAt: '2026-01-03T00:00:00Z' }),
      f('none', { fileSize: null }),
      f('big1', { fileSize: '900', updatedAt: 'not a date' }),
      f('bad', { fileSize: 'lots' }),
      f('twin', { originalName: 'bad.mov', fileSize: 'lots' }),
    ];
    expect(sortFiles(list, 'size', 'desc').map((x) => x.id)).toEqual(['big1', 'big2', 'small', 'bad', 'twin', 'none']);
    expect(sortFiles(list, 'size', 'asc').map((x) => x.id)).toEqual(['bad', 'twin', 'none', 'small', 'big1', 'big2']);
    expect(sortFiles(list, 'updated', 'desc').map((x) => x.id)).toEqual(['big2', 'small', 'bad', 'twin', 'big1', 'none']);
  });
});

describe('stored preferences', () => {
  it('reads unknown sort values as the defaults', () => {
    expect([parseSortField('size'), parseSortField('SIZE'), parseSortField(null)]).toEqual(['size', 'name', 'name']);
    expect([parseSortDirection('desc'), parseSortDirection('DESC'), parseSortDirection(null)]).toEqual([
      'desc',
      'asc',
      'asc',
    ]);
  });

  it('keeps only non-empty text entries of a stored folder list', () => {
    expect(parseVirtualFolders('["b", 3, "", null, "a\\\\x/", "a/x"]')).toEqual(['a/x', 'b']);
    expect(parseVirtualFolders('{"a":1}')).toEqual([]);
    expect(parseVirtualFolders('not json')).toEqual([]);
  });
});

describe('new virtual folders', () => {
  const children = ['shoot/Selects', 'shoot/raw'];
  it.each([
    ['..a/b', { path: 'shoot/.a-b' }],
    ['  x\\y  ', { path: 'shoot/x-y' }],
    ['a..b', { path: 'shoot/a.b' }],
    ['selected', { path: 'shoot/selected' }],
    ['...', { warning: 'Folder name required' }],
    ['.', { warning: 'Folder name required' }],
    ['   ', { warning: 'Folder name required' }],
    ['SELECTS', { warning: 'A folder named "SELECTS" already exists here' }],
  ])('%j', (name, plan) => {
    expect(planVirtualFolder(name, 'shoot', children)).toEqual(plan);
  });

  it('is the name alone at the root', () => {
    expect(planVirtualFolder('new', '', [])).toEqual({ path: 'new' });
  });
});

describe('selection', () => {
  const visible = ['folder:a', 'folder:b', 'f1', 'f2', 'f3'];
  const start = { selected: new Set<string>(), anchor: null };

  it('adds the range from the anchor in display order, folders first', () => {
    const one = selectKey(start, 'folder:b', {}, visible);
    const range = selectKey(one, 'f2', { shift: true }, visible);
    expect([...range.selected]).toEqual(['folder:b', 'f1', 'f2']);
    expect(range.anchor).toBe('f2');
    const back = selectKey({ selected: new Set(['x']), anchor: 'f3' }, 'folder:b', { shift: true }, visible);
    expect([...back.selected]).toEqual(['x', 'folder:b', 'f1', 'f2', 'f3']);
  });

  it('falls back to a plain or Cmd selection when the anchor is no longer visible', () => {
    const stale = { selected: new Set(['gone']), anchor: 'gone' };
    expect([...selectKey(stale, 'f2', { shift: true }, visible).selected]).toEqual(['f2']);
    expect([...selectKey(stale, 'f2', { shift: true, cmd: true }, visible).selected]).toEqual(['gone', 'f2']);
  });

  it('toggles with Cmd and moves the anchor in every case', () => {
    const s = selectKey({ selected: new Set(['f1', 'f2']), anchor: 'f1' }, 'f1', { cmd: true }, visible);
    expect([...s.selected]).toEqual(['f2']);
    expect(s.anchor).toBe('f1');
  });

  it('replaces or adds a band of keys, anchoring on the last', () => {
    const base = { selected: new Set(['f1']), anchor: 'f1' };
    expect(selectRange(base, ['f2', 'f3'], 'replace')).toEqual({ selected: new Set(['f2', 'f3']), anchor: 'f3' });
    expect([...selectRange(base, ['f3', 'f1'], 'add').selected]).toEqual(['f1', 'f3']);
    expect(selectRange(base, [], 'replace').selected.size).toBe(0);
  });
});
