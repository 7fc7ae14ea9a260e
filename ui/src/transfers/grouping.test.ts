import { describe, expect, it } from 'vitest';

import { aggregateJobState } from './aggregate';
import { computeStats, groupTransfers, keepUnchangedGroups } from './grouping';
import { normalizeJob } from './merge';
import { row } from './testRows';

describe('aggregate state', () => {
  it.each([
    [[], 'queued'],
    [['completed', 'Complete'], 'completed'],
    [['cancelled', 'canceled'], 'cancelled'],
    [['failed', 'error'], 'failed'],
    [['completed', 'failed'], 'mixed'],
    [['Running', 'failed'], 'running'],
    [['paused', 'finalizing'], 'finalizing'],
    [['preparing', 'paused'], 'preparing'],
    [['paused', 'completed'], 'paused'],
    [['queued', 'completed'], 'queued'],
    [['cancelled', 'queued'], 'mixed'],
    [['weird', 'completed'], 'weird'],
  ])('%j → %s', (states, expected) => {
    expect(aggregateJobState(states)).toBe(expected);
  });
});

describe('grouping', () => {
  it('puts a transfer without a job in its own legacy group with a made-up record', () => {
    const [group] = groupTransfers([row('t1', { direction: 'upload', fileName: 'clip.mov' })], []);
    expect(group).toMatchObject({ id: 'legacy:t1', kind: 'upload', label: 'clip.mov', roomId: '', createdAt: null, fileCount: 1 });
  });

  it('sorts newest first by updatedAt, else createdAt, with equal and unreadable dates in order', () => {
    const jobs = [
      normalizeJob({ id: 'a', updatedAt: '2026-01-01T00:00:00Z' }),
      normalizeJob({ id: 'b', createdAt: '2026-03-01T00:00:00Z' }),
      normalizeJob({ id: 'c', updatedAt: '2026-01-01T00:00:00Z' }),
      normalizeJob({ id: 'd', updatedAt: 'not a date' }),
      normalizeJob({ id: 'e' }),
    ];
    const rows = [row('x', { jobId: 'zz' })];
    expect(groupTransfers(rows, jobs).map((g) => g.id)).toEqual(['b', 'a', 'c', 'd', 'e', 'zz']);
  });

  it('sums bytes, counts only moving speed and live rows, and derives the eta', () => {
    const rows = [
      row('t1', { jobId: 'j', state: 'running', transferredBytes: 100, totalBytes: 1000, speedBps: 100 }),
      row('t2', { jobId: 'j', state: 'completed', transferredBytes: 500, totalBytes: 500, speedBps: 999 }),
      row('local-upload:preparing:1:0:x', { jobId: 'j', state: 'preparing' }),
    ];
    const [g] = groupTransfers(rows, [normalizeJob({ id: 'j' })]);
    expect(g).toMatchObject({ transferredBytes: 600, totalBytes: 1500, speedBps: 100, etaSeconds: 9, activeCount: 1, fileCount: 3, state: 'running' });
    const idle = groupTransfers([row('q', { jobId: 'k' })], [normalizeJob({ id: 'k' })]);
    expect(idle[0].etaSeconds).toBeNull();
    expect(computeStats([g, ...idle])).toEqual({ transferred: 600, total: 1500, active: 2, totalSpeed: 100, count: 2 });
  });

  it('counts neither a paused job as active nor a cancelled transfer\'s bytes in the totals', () => {
    const rows = [
      row('p1', { jobId: 'p', state: 'paused', transferredBytes: 100, totalBytes: 400 }),
      row('p2', { jobId: 'p', state: 'completed', transferredBytes: 50, totalBytes: 50 }),
      row('c1', { jobId: 'c', state: 'cancelled', transferredBytes: 300, totalBytes: 1000 }),
      row('c2', { jobId: 'c', state: 'queued', transferredBytes: 0, totalBytes: 200 }),
    ];
    const groups = groupTransfers(rows, [normalizeJob({ id: 'p' }), normalizeJob({ id: 'c' })]);
    expect(computeStats(groups)).toEqual({ transferred: 150, total: 650, active: 1, totalSpeed: 0, count: 2 });
  });
});

describe('keepUnchangedGroups', () => {
  it('keeps the groups whose rows and record did not change, and the list when none did', () => {
    const records = [normalizeJob({ id: 'a', updatedAt: '2026-01-02T00:00:00Z' }), normalizeJob({ id: 'b', updatedAt: '2026-01-01T00:00:00Z' })];
    const a1 = row('a1', { jobId: 'a' });
    const b1 = row('b1', { jobId: 'b' });
    const first = groupTransfers([a1, b1], records);
    expect(keepUnchangedGroups(first, groupTransfers([a1, b1], records))).toBe(first);
    const moved = keepUnchangedGroups(first, groupTransfers([a1, { ...b1, transferredBytes: 5 }], records));
    expect(moved[0]).toBe(first[0]);
    expect(moved[1]).not.toBe(first[1]);
  });
});
