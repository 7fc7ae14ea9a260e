import { describe, expect, it } from 'vitest';

import {
  baseName,
  childOnPath,
  commonFolderOfFiles,
  describeSelection,
  displayNameOf,
  expandSelection,
  folderKey,
  localFileName,
  mediaKindOf,
  normalizePath,
  parentPath,
  splitSelection,
} from './paths';
import type { RemoteFile } from './types';

const file = (id: string, folderPath: string | null, extra: Partial<RemoteFile> = {}): RemoteFile => ({
  id,
  originalName: `${id}.bin`,
  folderPath,
  ...extra,
});

describe('path texts', () => {
  it('normalises separators and ends, so messy and clean paths share one key', () => {
    expect(normalizePath('a\\b//c/')).toBe('a/b/c');
    expect(folderKey(' /a\\\\b//c/ ')).toBe(folderKey('a/b/c'));
    expect(normalizePath(undefined)).toBe('');
    expect(normalizePath(null)).toBe('');
    expect(normalizePath('///')).toBe('');
  });

  it.each([
    ['a/b/c', 'a/b', 'c'],
    ['a', '', 'a'],
    ['', '', '/'],
    ['/x\\y/', 'x', 'y'],
  ])('parentPath and baseName of %j', (path, parent, base) => {
    expect(parentPath(path)).toBe(parent);
    expect(baseName(path)).toBe(base);
  });

  it.each([
    ['', 'a/b/c', 'a'],
    ['a', 'a/b/c', 'a/b'],
    ['/a/b/', 'a/b/c', 'a/b/c'],
    ['a/b/c', 'a/b/c', null],
    ['a/b', 'a', null],
    ['ab', 'a/b', null],
    ['', '', null],
  ])('childOnPath from %j to %j', (ancestor, folder, child) => expect(childOnPath(ancestor, folder)).toBe(child));

  it.each([
    ['/home/u/clip.mov', 'clip.mov'],
    ['C:\\Users\\u\\clip.mov', 'clip.mov'],
    ['C:\\Users\\u\\', 'C:\\Users\\u\\'],
    ['plain', 'plain'],
  ])('localFileName of %j', (path, name) => expect(localFileName(path)).toBe(name));
});

describe('selection keys', () => {
  const files = [
    file('r1', null),
    file('a1', 'a'),
    file('ab1', 'a/b'),
    file('ab2', 'a\\b\\'),
    file('ax', 'ax'),
    file('shown', 'elsewhere', { displayFolderPath: 'a/b' }),
  ];

  it('expands nested folders below a selected folder, file ids first, none twice', () => {
    const ids = expandSelection(['ab1', folderKey('a'), folderKey('a/b')], files);
    expect(ids).toEqual(['ab1', 'a1', 'ab2', 'shown']);
  });

  it('takes every listed file for a selected root, and keeps unlisted file ids', () => {
    expect(expandSelection(['gone', folderKey('')], files)).toEqual([
      'gone',
      'r1',
      'a1',
      'ab1',
      'ab2',
      'ax',
      'shown',
    ]);
  });

  it('splits keys and describes them', () => {
    expect(splitSelection(['x', 'folder:a\\b'])).toEqual({ fileIds: ['x'], folderPaths: ['a/b'] });
    expect(describeSelection([])).toBe('No selection');
    expect(describeSelection(['x'])).toBe('1 file selected');
    expect(describeSelection(['folder:a'])).toBe('1 folder selected');
    expect(describeSelection(['x', 'y', 'folder:a', 'folder:b'])).toBe('2 files, 2 folders selected');
  });

  it('finds the deepest shared folder, or the root', () => {
    const listed = [file('p', 'shoot/day1/cam a'), file('q', 'shoot/day1/cam b'), file('r', 'shoot/day2')];
    expect(commonFolderOfFiles(['p', 'q'], listed)).toBe('shoot/day1');
    expect(commonFolderOfFiles(['p', 'r'], listed)).toBe('shoot');
    expect(commonFolderOfFiles(['p'], listed)).toBe('shoot/day1/cam a');
    expect(commonFolderOfFiles(['p', 'unknown'], listed)).toBe('');
    expect(commonFolderOfFiles(['p', 'r1'], [...listed, file('r1', null)])).toBe('');
    // Segments compare whole: "shoot" and "shooting" share nothing.
    expect(commonFolderOfFiles(['p', 's'], [...listed, file('s', 'shooting')])).toBe('');
  });
});

describe('names and kinds', () => {
  it('shows the trimmed display name, else the original name', () => {
    expect(displayNameOf(file('x', null, { displayName: '  Take 1 ' }))).toBe('Take 1');
    expect(displayNameOf(file('x', null, { displayName: '   ' }))).toBe('x.bin');
    expect(displayNameOf(file('x', null, { displayName: null }))).toBe('x.bin');
  });

  it.each([
    [{ originalName: 'CLIP.MOV' }, 'video'],
    [{ originalName: 'clip.mov', mediaKind: 'audio' }, 'audio'],
    [{ originalName: 'song.mp3', mediaKind: 'document' }, 'audio'],
    [{ originalName: 'photo.HEIC', mediaKind: null }, 'image'],
    [{ originalName: 'README' }, 'other'],
    [{ originalName: 'notes.pdf' }, 'other'],
    [{ originalName: 'constructor' }, 'other'],
    [{ originalName: 'x.constructor' }, 'other'],
  ] as const)('mediaKindOf %j is %s', (fields, kind) => {
    expect(mediaKindOf({ id: 'f', ...fields })).toBe(kind);
  });
});
