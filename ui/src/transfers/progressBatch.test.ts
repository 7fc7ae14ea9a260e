import { describe, expect, it } from 'vitest';

import { groupTransfers } from './grouping';
import { JobGrouping } from './jobGrouping';
import { normalizeJob } from './merge';
import { applyProgress, RowIndex } from './progressBatch';
import { row } from './testRows';
import type { TransferProgressEvent } from './types';

const event = (id: string, bytes: number, state = 'Running'): TransferProgressEvent => ({
  transfer_id: id,
  state,
  bytes_transferred: bytes,
  total_bytes: 1000,
  speed_bps: 10,
  eta_seconds: 5,
});

// 3 jobs of 4 rows each, the rows of the jobs interleaved.
const jobs = ['a', 'b', 'c'].map((id, i) => normalizeJob({ id, updatedAt: `2026-01-0${i + 1}T00:00:00Z` }));
const rows = Array.from({ length: 12 }, (_, i) => row(`t${i}`, { jobId: jobs[i % 3].id, state: 'running', totalBytes: 1000 }));

describe('progress batches', () => {
  it('applies a batch in one copy of the rows, in place; unknown and idle events change nothing', () => {
    const index = new RowIndex();
    const { rows: next, changed } = applyProgress(rows, [event('t1', 10), event('t7', 20), event('gone', 5)], index);
    expect(next).not.toBe(rows);
    expect(next.map((r) => r.id)).toEqual(rows.map((r) => r.id));
    expect([next[1].transferredBytes, next[7].transferredBytes, next[2]]).toEqual([10, 20, rows[2]]);
    expect([...changed.keys()]).toEqual(['t1', 't7']);
    // The index follows the result; an event that moves nothing keeps the array.
    const again = applyProgress(next, [event('t1', 10)], index);
    expect(again.rows).toBe(next);
    expect(applyProgress(next, [event('t11', 30)], index).rows[11].transferredBytes).toBe(30);
  });

  it('regroups only the jobs of changed rows, to what a full grouping gives', () => {
    const grouping = new JobGrouping();
    const first = grouping.of(rows, jobs);
    const index = new RowIndex();
    // Two batches before the next grouping, both on rows of job "b".
    const one = applyProgress(rows, [event('t1', 100)], index);
    grouping.replaced(rows, one.rows, one.changed);
    const two = applyProgress(one.rows, [event('t4', 200, 'Completed')], index);
    grouping.replaced(one.rows, two.rows, two.changed);
    const next = grouping.of(two.rows, jobs);
    expect(next).toEqual(groupTransfers(two.rows, jobs));
    const changedJobs = next.filter((g, i) => g !== first[i]).map((g) => g.id);
    expect(changedJobs).toEqual(['b']);
    // Rows changed another way (a poll): a full grouping.
    const polled = two.rows.map((r) => (r.id === 't0' ? { ...r, state: 'failed' } : r));
    expect(grouping.of(polled, jobs)).toEqual(groupTransfers(polled, jobs));
  });

  it('regroups only the jobs of rows a poll replaced in their places; rows moved between jobs group in full', () => {
    const grouping = new JobGrouping();
    const first = grouping.of(rows, jobs);
    const moved = rows.map((r) => (r.id === 't2' ? { ...r, transferredBytes: 500 } : r.id === 't5' ? { ...r, state: 'failed' } : r));
    const next = grouping.of(moved, jobs);
    expect(next).toEqual(groupTransfers(moved, jobs));
    expect(next.filter((g, i) => g !== first[i]).map((g) => g.id)).toEqual(['c']);
    const rehomed = moved.map((r) => (r.id === 't2' ? { ...r, jobId: 'a' } : r));
    expect(grouping.of(rehomed, jobs)).toEqual(groupTransfers(rehomed, jobs));
  });
});
