import { describe, expect, it } from 'vitest';

import { mergePolledTransfer, mergeProgressEvent, normalizeJob, readQueueStatus, rebuildJobs, rebuildRows } from './merge';
import { row } from './testRows';

const event = (state: string, bytes = 50, total = 100) => ({
  transfer_id: 't1',
  state,
  bytes_transferred: bytes,
  total_bytes: total,
  speed_bps: 10,
  eta_seconds: 5,
});

describe('progress event merge', () => {
  it('holds the user pause or cancel against non-final states, lets a final one through', () => {
    const cases: [string, string, string, number][] = [
      ['paused', 'Running', 'paused', 0],
      ['cancelled', 'Queued', 'cancelled', 0],
      ['paused', 'Completed', 'Completed', 0],
      ['cancelled', 'Failed', 'Failed', 0],
      ['running', 'Running', 'Running', 10],
      ['queued', 'Paused', 'Paused', 10],
    ];
    for (const [current, sent, shown, speed] of cases) {
      const [merged] = mergeProgressEvent([row('t1', { state: current, totalBytes: 100 })], event(sent));
      expect([current, sent, merged.state, merged.speedBps]).toEqual([current, sent, shown, speed]);
    }
  });

  it('never lets bytes go down and drops the eta on a final state', () => {
    const [merged] = mergeProgressEvent([row('t1', { state: 'running', transferredBytes: 80, totalBytes: 200 })], event('Running', 40, 100));
    expect(merged).toMatchObject({ transferredBytes: 80, totalBytes: 200, etaSeconds: 5 });
    const [done] = mergeProgressEvent([row('t1', { state: 'running' })], event('Completed', 100));
    expect(done).toMatchObject({ etaSeconds: null, speedBps: 0 });
  });

  it('ignores an event for an unknown transfer, and one that changes nothing', () => {
    const rows = [row('other')];
    expect(mergeProgressEvent(rows, event('Running'))).toBe(rows);
    const moved = mergeProgressEvent([row('t1', { state: 'running', totalBytes: 100 })], event('Running'));
    expect(mergeProgressEvent(moved, event('Running'))).toBe(moved);
  });
});

describe('poll merge', () => {
  const polled = (fields: Record<string, unknown>) => ({ id: 't1', fileName: 'a.bin', kind: 'download', state: 'running', transferredBytes: 10, totalBytes: 100, attempts: 1, error: null, ...fields });

  it('a higher attempts count resets the bytes and takes the polled error, even none', () => {
    const previous = row('t1', { state: 'running', transferredBytes: 90, totalBytes: 100, attempts: 1, error: 'timed out' });
    expect(mergePolledTransfer(previous, polled({ attempts: 2 }))).toMatchObject({ transferredBytes: 10, error: null, attempts: 2 });
    expect(mergePolledTransfer(previous, polled({ attempts: 1 }))).toMatchObject({ transferredBytes: 90, error: 'timed out' });
  });

  it('holds paused, cancelled and finalizing against non-final polled states', () => {
    for (const held of ['paused', 'cancelled', 'finalizing']) {
      const merged = mergePolledTransfer(row('t1', { state: held, speedBps: 9 }), polled({ state: 'running' }));
      expect([held, merged.state, merged.speedBps]).toEqual([held, held, 0]);
    }
    expect(mergePolledTransfer(row('t1', { state: 'paused' }), polled({ state: 'completed' })).state).toBe('completed');
    const moving = mergePolledTransfer(row('t1', { state: 'running', speedBps: 9, etaSeconds: 3 }), polled({}));
    expect(moving).toMatchObject({ speedBps: 9, etaSeconds: 3 });
  });

  it('keeps the previous values of fields the poll leaves out, and the direction by kind', () => {
    const previous = row('t1', { direction: 'upload', storageBackend: 's3', localPath: '/a', jobId: 'j' });
    const merged = mergePolledTransfer(previous, { id: 't1', fileName: 'a', state: 'queued', kind: 'upload' });
    expect(merged).toMatchObject({ direction: 'upload', storageBackend: 's3', localPath: '/a', jobId: 'j', folderPath: null, attempts: 0 });
    expect(mergePolledTransfer(previous, { id: 't1', state: 'queued' }).direction).toBe('upload');
    expect(mergePolledTransfer(undefined, { id: 't1', state: 'queued', kind: 'weird' }).direction).toBe('download');
  });

  it('reads a bare list as transfers, and missing lists as empty', () => {
    expect(readQueueStatus([{ id: 'a' }])).toEqual({ transfers: [{ id: 'a' }], jobs: [] });
    expect(readQueueStatus({})).toEqual({ transfers: [], jobs: [] });
    expect(readQueueStatus({ jobs: [{ id: 7 }] }).jobs[0]).toEqual({
      id: '7', kind: 'download', roomId: '', label: 'Transfer job', destinationPath: null, folderPath: null, createdAt: null, updatedAt: null,
    });
  });

  it('keeps preparing placeholders until a polled transfer has their path; other local rows stay', () => {
    const prep = row('local-upload:preparing:1:0:x', { state: 'preparing', localPath: '/m/a.mov', jobId: 'local-upload:job:1:0:y' });
    const prep2 = row('local-upload:preparing:1:1:x', { state: 'preparing', localPath: '/m/b.mov', jobId: 'local-upload:job:1:0:y' });
    const failed = row('local-upload:failed:1:0:z', { state: 'failed', localPath: '/m/a.mov' });
    const gone = row('n1');
    const rows = rebuildRows([prep, prep2, failed, gone], [{ id: 't9', state: 'queued', localPath: '/m/a.mov' }]);
    expect(rows.map((r) => r.id)).toEqual([prep2.id, failed.id, 't9']);
    expect(rebuildRows([prep], [{ id: 't9', state: 'queued', localPath: '' }]).map((r) => r.id)).toEqual([prep.id, 't9']);
    const jobs = rebuildJobs([{ ...readQueueStatus({ jobs: [{ id: 'local-upload:job:1:0:y' }] }).jobs[0] }], [], rows);
    expect(jobs.map((j) => j.id)).toEqual(['local-upload:job:1:0:y']);
  });

  it('a placeholder of a file uploaded again stays while only its earlier transfer is polled', () => {
    const earlier = row('t1', { state: 'completed', localPath: '/m/a.mov' });
    const again = row('local-upload:preparing:2:0:x', { state: 'preparing', localPath: '/m/a.mov' });
    const poll = [{ id: 't1', state: 'completed', localPath: '/m/a.mov' }];
    expect(rebuildRows([earlier, again], poll).map((r) => r.id)).toEqual([again.id, 't1']);
    const queued = [...poll, { id: 't2', state: 'queued', localPath: '/m/a.mov' }];
    expect(rebuildRows([earlier, again], queued).map((r) => r.id)).toEqual(['t1', 't2']);
  });

  const job = (id: string, label = 'Job') => normalizeJob({ id, kind: 'download', roomId: 'r', label });

  it('an answer that changes nothing keeps every object; a changed row alone is replaced', () => {
    const answer = () => [polled({ id: 't1' }), polled({ id: 't2', state: 'queued' })];
    const first = rebuildRows([], answer());
    const jobs = rebuildJobs([], [job('j1')], first);
    expect(rebuildRows(first, answer())).toBe(first);
    expect(rebuildJobs(jobs, [job('j1')], first)).toBe(jobs);

    const next = rebuildRows(first, [polled({ id: 't1' }), polled({ id: 't2', state: 'running', transferredBytes: 50 })]);
    expect(next).not.toBe(first);
    expect(next[0]).toBe(first[0]);
    expect(next[1]).toMatchObject({ id: 't2', state: 'running', transferredBytes: 50 });
    const relabelled = rebuildJobs(jobs, [job('j1', 'Renamed'), job('j2')], next);
    expect(relabelled.map((j) => j.label)).toEqual(['Renamed', 'Job']);
  });

  it('a poll sent before the user acted leaves the held rows and jobs as the user left them', () => {
    const resumed = row('t1', { state: 'queued', jobId: 'j1' });
    const placeholder = row('t2', { state: 'queued', jobId: 'j2' });
    const previous = [placeholder, resumed, row('t3', { state: 'running' })];
    const stale = [polled({ id: 't1', state: 'paused', jobId: 'j1' }), polled({ id: 't3', state: 'completed' }), polled({ id: 't4', state: 'completed' })];
    const rows = rebuildRows(previous, stale, new Set(['t1', 't2', 't4']));
    // t1 keeps "queued", the placeholder t2 stays although the answer lacks it, t4 was cleared
    // by the user and does not come back; t3 was not acted on and takes the answer.
    expect(rows.map((r) => [r.id, r.state])).toEqual([['t2', 'queued'], ['t1', 'queued'], ['t3', 'completed']]);
    expect(rows[1]).toBe(resumed);
    const jobs = rebuildJobs([job('j2')], [job('j1')], rows, new Set(['j2']));
    expect(jobs.map((j) => j.id)).toEqual(['j2', 'j1']);
    expect(rebuildJobs([], [job('j9')], rows, new Set(['j9']))).toEqual([]);
  });
});

