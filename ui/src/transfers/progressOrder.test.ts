import { describe, expect, it } from 'vitest';

import { compareTransferRows, nameRanks, sortByProgress } from './display';
import { computeStats, GroupTotalsCache } from './grouping';
import { groupFlagsOf } from './groupFlags';
import { row } from './testRows';
import type { TransferJobGroup, TransferRow } from './types';

describe('the progress order without locale comparisons', () => {
  it('sorts as compareTransferRows does: live before final, further first, then name and id', () => {
    const names = ['b.mov', 'B.mov', 'a.mov', 'ä.mov', 'c10.mov', 'c9.mov', 'a.mov'];
    const states = ['running', 'completed', 'queued', 'failed', 'paused', 'running', 'cancelled'];
    const rows = Array.from({ length: 28 }, (_, i) =>
      row(`t${(i * 7) % 28}`, {
        fileName: names[i % names.length],
        state: states[i % states.length],
        totalBytes: 1000,
        transferredBytes: (i * 137) % 1001,
      }),
    );
    const expected = [...rows].sort(compareTransferRows).map((r) => r.id);
    expect(sortByProgress(rows, nameRanks(rows)).map((r) => r.id)).toEqual(expected);
  });
});

describe('per-job figures kept by group object', () => {
  const group = (id: string, rows: TransferRow[]): TransferJobGroup => ({
    id, kind: 'download', roomId: 'r', label: id, destinationPath: null, folderPath: null, createdAt: null, updatedAt: null,
    children: rows, transferredBytes: 0, totalBytes: 0, speedBps: 5, etaSeconds: null, state: 'running', fileCount: rows.length, activeCount: 0,
  });

  it('gives the totals and flags of a full count, and counts a group again only as a new object', () => {
    const a = group('a', [row('x', { state: 'running', totalBytes: 10, transferredBytes: 4 }), row('y', { state: 'cancelled', totalBytes: 50 })]);
    const b = group('b', [row('z', { state: 'failed', totalBytes: 20, transferredBytes: 20 }), row('w', { state: 'paused', totalBytes: 5 })]);
    const cache = new GroupTotalsCache();
    expect(computeStats([a, b], cache)).toEqual(computeStats([a, b]));
    expect(computeStats([a, b])).toEqual({ transferred: 24, total: 35, active: 1, totalSpeed: 10, count: 2 });
    const moved = { ...a, children: [row('x', { state: 'running', totalBytes: 10, transferredBytes: 9 }), a.children[1]] };
    expect(computeStats([moved, b], cache).transferred).toBe(29);
    expect(groupFlagsOf(a)).toEqual({ anyLive: true, anyFinal: true, retryable: 0 });
    expect(groupFlagsOf(b)).toEqual({ anyLive: true, anyFinal: true, retryable: 1 });
  });
});
