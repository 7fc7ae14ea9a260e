import { describe, expect, it } from 'vitest';

import { buildGroup } from './grouping';
import { type JobMarks, STALL_AFTER_MS, stalledInJobs, stalledRows, withoutStalledSpeed, type ProgressMark } from './stall';
import { row } from './testRows';

describe('stalled rows', () => {
  it('flags a row whose bytes stand still for the stall time while it still shows a speed', () => {
    const marks = new Map<string, ProgressMark>();
    const at = (bytes: number, fields = {}) => [
      row('a', { state: 'running', transferredBytes: bytes, speedBps: 500, ...fields }),
      row('p', { state: 'paused', transferredBytes: 10, speedBps: 0 }),
    ];
    expect(stalledRows(marks, at(100), 0)).toEqual(new Set());
    expect(stalledRows(marks, at(100), STALL_AFTER_MS - 1)).toEqual(new Set());
    expect(stalledRows(marks, at(100), STALL_AFTER_MS)).toEqual(new Set(['a']));
    // Bytes that move start the count again; a final row never stalls.
    expect(stalledRows(marks, at(200), STALL_AFTER_MS + 1)).toEqual(new Set());
    expect(stalledRows(marks, at(200, { state: 'completed' }), 3 * STALL_AFTER_MS)).toEqual(new Set());
    // A row that is gone is forgotten.
    stalledRows(marks, [], 4 * STALL_AFTER_MS);
    expect(marks.size).toBe(0);
  });

  it('takes the speed and time left off stalled rows and their job, and keeps other jobs as they are', () => {
    const record = { id: 'j1', kind: 'download' as const, roomId: '', label: 'j1', destinationPath: null, folderPath: null, createdAt: null, updatedAt: null };
    const stuck = buildGroup(record, [
      row('a', { jobId: 'j1', state: 'running', totalBytes: 1000, transferredBytes: 100, speedBps: 500, etaSeconds: 2 }),
      row('b', { jobId: 'j1', state: 'running', totalBytes: 1000, transferredBytes: 100, speedBps: 300, etaSeconds: 3 }),
    ]);
    const other = buildGroup({ ...record, id: 'j2' }, [row('c', { jobId: 'j2', state: 'running', speedBps: 50 })]);
    const [shown, untouched] = withoutStalledSpeed([stuck, other], new Set(['a']));
    expect(shown.children.map((r) => [r.id, r.speedBps, r.etaSeconds])).toEqual([
      ['a', 0, null],
      ['b', 300, 3],
    ]);
    expect(shown.speedBps).toBe(300);
    expect(untouched).toBe(other);
  });

  it('per job: an unchanged job is checked through its moving rows only, a changed one anew', () => {
    const record = { id: 'j1', kind: 'download' as const, roomId: '', label: 'j1', destinationPath: null, folderPath: null, createdAt: null, updatedAt: null };
    const job = (bytes: number) =>
      buildGroup(record, [
        row('a', { jobId: 'j1', state: 'running', transferredBytes: bytes, speedBps: 500 }),
        row('q', { jobId: 'j1', state: 'queued' }),
      ]);
    const seen = new Map<string, JobMarks>();
    const first = job(100);
    expect(stalledInJobs(seen, [first], 0)).toEqual(new Set());
    // The same object a stall time later: its moving row has stalled.
    expect(stalledInJobs(seen, [first], STALL_AFTER_MS)).toEqual(new Set(['a']));
    // New bytes in a new object start the count again; a job that is gone is forgotten.
    expect(stalledInJobs(seen, [job(200)], STALL_AFTER_MS + 1)).toEqual(new Set());
    stalledInJobs(seen, [], 3 * STALL_AFTER_MS);
    expect(seen.size).toBe(0);
  });
});
