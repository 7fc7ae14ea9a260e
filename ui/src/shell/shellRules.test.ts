import { beforeEach, describe, expect, it, vi } from 'vitest';

import { cleanIds } from './ids';
import {
  claimRoom,
  downloadLabel,
  listFolderMediaIds,
  resolveLaunchMediaIds,
  TOO_MANY_FILES_TEXT,
} from './launchFlow';
import { loadRecentDownloadDirs, rememberDownloadDir } from './recentDirs';
import { filterRooms, findRoomBySlug, roomCountLine, uploadAllowed } from './rooms';
import { retryableIds, retryFailureText, settleRetried } from './retryWatch';
import { downloadRequest, retryToastText } from './shellTexts';
import { row } from '../transfers/testRows';
import type { RoomSummary } from './types';
import { newlyCompletedUploads } from './uploadReload';

function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}

const room = (over: Partial<RoomSummary>): RoomSummary => ({ id: 'r', roomId: 'r', name: 'R', slug: 'r', ...over });

describe('rooms', () => {
  it('filters by name, slug and sub-room name, blind to case', () => {
    const rooms = [
      room({ id: '1', name: 'Dailies', slug: 'alpha-Cut' }),
      room({ id: '2', name: 'Promo', slug: 'promo', subroomName: 'Trailer B' }),
    ];
    expect(filterRooms(rooms, '  ALPHA-c ').map((r) => r.id)).toEqual(['1']);
    expect(filterRooms(rooms, 'trailer').map((r) => r.id)).toEqual(['2']);
    expect(filterRooms(rooms, '   ').map((r) => r.id)).toEqual(['1', '2']);
    expect(roomCountLine(1, 1)).toBe('Showing 1 of 1 room');
    expect(roomCountLine(0, 2)).toBe('Showing 0 of 2 rooms');
  });

  it.each([
    [' R2 ', true, true],
    ['r2', false, false],
    ['bunny', true, false],
    [null, true, false],
  ])('backend %j with upload right %j allows uploads: %j', (backend, right, allowed) => {
    expect(uploadAllowed(room({ storageBackend: backend, viewerCanUpload: right }))).toBe(allowed);
  });

  it('finds a room link by slug or room id, exactly', () => {
    const rooms = [room({ id: '1', roomId: 'room-1', slug: 'one' })];
    expect(findRoomBySlug(rooms, 'one')?.id).toBe('1');
    expect(findRoomBySlug(rooms, 'room-1')?.id).toBe('1');
    expect(findRoomBySlug(rooms, 'ONE')).toBeUndefined();
  });
});

describe('recent download folders', () => {
  beforeEach(() => {
    vi.stubGlobal('window', { localStorage: memoryStorage(), sessionStorage: memoryStorage() });
  });

  it('keeps three, newest first, moving a chosen folder to the front', () => {
    let list: string[] = [];
    for (const dir of ['X', 'Y', 'Z', ' X ']) list = rememberDownloadDir(list, dir);
    expect(list).toEqual(['X', 'Z', 'Y']);
    expect(rememberDownloadDir(list, '   ')).toEqual(['X', 'Z', 'Y']);
    list = rememberDownloadDir(list, 'W');
    expect(list).toEqual(['W', 'X', 'Z']);
    expect(loadRecentDownloadDirs()).toEqual(['W', 'X', 'Z']);
    expect(window.localStorage.getItem('last-download-dir')).toBe('W');
  });

  it.each([
    ['a list keeps its non-blank texts', '["A", 3, " ", "B", "C", "D"]', 'L', ['A', 'B', 'C']],
    ['an empty list gives none', '[]', 'L', []],
    ['unreadable JSON falls back to the last folder', '{oops', 'L', ['L']],
    ['a non-list falls back to the last folder', '{"a":1}', 'L', ['L']],
    ['a blank last folder gives none', null, '  ', []],
  ])('%s', (_name, stored, last, expected) => {
    if (stored !== null) window.localStorage.setItem('lanternwick-recent-download-dirs', stored);
    window.localStorage.setItem('last-download-dir', last);
    expect(loadRecentDownloadDirs()).toEqual(expected);
  });
});

describe('download requests and texts', () => {
  it('labels one id as given and more with their count', () => {
    expect(downloadRequest(['a'], 'clip.mov')).toEqual({ mediaIds: ['a'], label: 'clip.mov' });
    const ids = Array.from({ length: 12 }, (_, i) => `m${i}`);
    expect(downloadRequest(ids, 'Selected files').label).toBe('Selected files (12 files)');
    expect(cleanIds([' a', 'b', '', 'a ', '  ', 'c'])).toEqual(['a', 'b', 'c']);
    expect(retryToastText(1)).toBe('Retrying 1 stopped transfer.');
    expect(retryToastText(4)).toBe('Retrying 4 stopped transfers.');
  });
});

describe('launch flow', () => {
  it('builds the room of a claim', () => {
    expect(claimRoom({ roomId: 'rx', label: '', storageBackend: null, reviewRoomId: 'rv' })).toEqual({
      id: 'rx',
      roomId: 'rx',
      name: 'Lanternwick download',
      slug: 'rx',
      accessLevel: 'LANTERNWICK',
      reviewRoomId: 'rv',
      storageBackend: 'bunny',
      viewerCanUpload: false,
      viewerCanDownload: true,
      subroomId: null,
      subroomSlug: null,
      subroomName: null,
    });
    expect(downloadLabel('  Reel ', 1)).toBe('Reel');
    expect(downloadLabel('', 3)).toBe('Lanternwick download (3 files)');
    expect(downloadLabel(null, 0)).toBe('Lanternwick download (0 files)');
  });

  const manifest = (byFolder: Record<string, unknown>) => {
    const calls: Array<Record<string, unknown>> = [];
    const invoke = async (_cmd: string, args: Record<string, unknown>) => {
      calls.push(args);
      return byFolder[(args.folder as string | undefined) ?? ''] ?? { files: [], hasMore: false };
    };
    return { calls, invoke };
  };

  it('lists a folder, leaving the folder out at the root, and refuses a partial answer', async () => {
    const m = manifest({
      '': { files: [{ id: ' a ' }, { id: 'a' }, { id: '' }, { id: 'b' }], hasMore: false },
      big: { files: [{ id: 'x' }], hasMore: true },
    });
    expect(await listFolderMediaIds('r1', '/', m.invoke)).toEqual(['a', 'b']);
    expect(m.calls[0]).toEqual({ roomId: 'r1' });
    await expect(listFolderMediaIds('r1', 'big', m.invoke)).rejects.toThrow(TOO_MANY_FILES_TEXT);
    const many = { files: Array.from({ length: 10_001 }, (_, i) => ({ id: `m${i}` })), hasMore: false };
    await expect(listFolderMediaIds('r1', '', manifest({ '': many }).invoke)).rejects.toThrow(TOO_MANY_FILES_TEXT);
  });

  it('takes the claimed ids, refusing more than 10,000, before any listing', async () => {
    const m = manifest({});
    const r = claimRoom({ roomId: 'r1' });
    expect(await resolveLaunchMediaIds({ roomId: 'r1', mediaIds: [' m1', 'm1', 'm2'] }, r, '', m.invoke)).toEqual([
      'm1',
      'm2',
    ]);
    const ids = Array.from({ length: 10_001 }, (_, i) => `m${i}`);
    await expect(resolveLaunchMediaIds({ roomId: 'r1', mediaIds: ids }, r, '', m.invoke)).rejects.toThrow(
      TOO_MANY_FILES_TEXT,
    );
    expect(m.calls).toEqual([]);
  });

  it('tries the claim folder after an empty display folder, and the root when both are blank', async () => {
    const m = manifest({ 'raw/b': { files: [{ id: 'f1' }], hasMore: false } });
    const claim = { roomId: 'r1', displayFolderPath: 'Shown/A', folderPath: '/raw//b/' };
    expect(await resolveLaunchMediaIds(claim, claimRoom(claim), 'Shown/A', m.invoke)).toEqual(['f1']);
    expect(m.calls.map((c) => c.folder)).toEqual(['Shown/A', 'raw/b']);

    const root = manifest({});
    expect(await resolveLaunchMediaIds({ roomId: 'r1', folderPath: null }, claimRoom({ roomId: 'r1' }), '', root.invoke)).toEqual([]);
    expect(root.calls).toEqual([{ roomId: 'r1' }]);
  });
});

describe('upload reload', () => {
  it('reports completed uploads it has not seen, with their room', () => {
    const jobs = [
      { kind: 'upload', roomId: 'r1', children: [{ id: 't1', state: 'completed' }, { id: 't2', state: 'running' }] },
      { kind: 'upload', roomId: '', children: [{ id: 't3', state: 'Complete' }] },
      { kind: 'upload', roomId: 'r2', children: [{ id: 't4', state: 'completed' }] },
      { kind: 'download', roomId: 'r1', children: [{ id: 't5', state: 'completed' }] },
    ];
    expect(newlyCompletedUploads(jobs, new Set())).toEqual([
      { id: 't1', roomId: 'r1' },
      { id: 't3', roomId: '' },
      { id: 't4', roomId: 'r2' },
    ]);
    expect(newlyCompletedUploads(jobs, new Set(['t1', 't3', 't4']))).toEqual([]);
  });
});

describe('the transfers a retry requeued', () => {
  it('are watched until they run out: a failure is reported once, the rest drop silently', () => {
    const rows = [
      row('a', { state: 'failed', error: 'network' }),
      row('b', { state: 'paused', error: 'Circuit open' }),
      row('local-upload:failed:1:0:x', { state: 'failed' }),
      row('c', { state: 'completed' }),
    ];
    expect(retryableIds(rows)).toEqual(['a', 'b']);
    const watched = new Set(['a', 'b', 'gone']);
    expect(settleRetried(watched, [row('a', { state: 'running' }), row('b', { state: 'queued' })])).toEqual([]);
    expect([...watched]).toEqual(['a', 'b']);
    const again = row('a', { state: 'failed', fileName: 'a.mov', error: 'not found' });
    expect(settleRetried(watched, [again, row('b', { state: 'completed' })])).toEqual([again]);
    expect(watched.size).toBe(0);
    expect(settleRetried(watched, [again])).toEqual([]);
  });

  it('tell the first reason in words, with the raw text apart', () => {
    const one = retryFailureText([row('a', { fileName: 'a.mov', error: 'Unauthorized' })]);
    expect(one).toEqual({
      message: 'The retry of a.mov failed: Session expired or unauthorized. Please sign in again.',
      detail: 'Unauthorized',
    });
    expect(retryFailureText([row('a', { error: null }), row('b')]).message).toBe('2 retried transfers failed again: no reason was given');
  });
});
