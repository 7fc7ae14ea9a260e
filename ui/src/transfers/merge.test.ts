import { describe, expect, it } from 'vitest';

import { mergePolledTransfer, mergeProgressEvent, normalizeJob, readQueueStatus, rebuildJobs, rebuildRows } from './merge';
import { row } from './testRows';
import { UserHolds, type HeldState } from './userHolds';

const holding = (state?: HeldState) => {
  const holds = new UserHolds();
  if (state) holds.hold('t1', state);
  return holds;
};

const event = (state: string, bytes = 50, total = 100) => ({
  transfer_id: 't1',
  state,
  bytes_transferred: bytes,
  total_bytes: total,
  speed_bps: 10,
  eta_seconds: 5,
});

describe('progress event merge', () => {
  it('holds the pause or cancel the user pressed against non-final states; a reported pause is not held', () => {
    const cases: [string, HeldState | undefined, string, string, number][] = [
      ['paused', 'paused', 'Running', 'paused', 0],
      ['cancelled', 'cancelled', 'Queued', 'cancelled', 0],
      ['paused', 'paused', 'Completed', 'Completed', 0],
      ['cancelled', 'cancelled', 'Failed', 'Failed', 0],
      ['running', undefined, 'Running', 'Running', 10],
      ['queued', undefined, 'Paused', 'Paused', 10],
      // A pause that came from the native side gives way to the next report.
      ['Paused', undefined, 'Running', 'Running', 10],
    ];
    for (const [current, pressed, sent, shown, speed] of cases) {
      const [merged] = mergeProgressEvent([row('t1', { state: current, totalBytes: 100 })], event(sent), holding(pressed));
      expect([current, sent, merged.state, merged.speedBps]).toEqual([current, sent, shown, speed]);
    }
  });

  it('a pressed pause holds until the native side reports it, then running events pass', () => {
    const holds = holding('paused');
    let rows = [row('t1', { state: 'paused', totalBytes: 100 })];
    rows = mergeProgressEvent(rows, event('Running'), holds);
    expect(rows[0].state).toBe('paused');
    rows = mergeProgressEvent(rows, event('Paused'), holds);
    rows = mergeProgressEvent(rows, event('Running'), holds);
    expect(rows[0].state).toBe('Running');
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

  it('holds a pressed pause or cancel, and finalizing, against non-final polled states', () => {
    const cases: [string, HeldState | undefined][] = [['paused', 'paused'], ['cancelled', 'cancelled'], ['finalizing', undefined]];
    for (const [shown, pressed] of cases) {
      const merged = mergePolledTransfer(row('t1', { state: shown, speedBps: 9 }), polled({ state: 'running', pauseRequested: pressed === 'paused' }), holding(pressed));
      expect([shown, merged.state, merged.speedBps]).toEqual([shown, shown, 0]);
    }
    expect(mergePolledTransfer(row('t1', { state: 'paused' }), polled({ state: 'completed', pauseRequested: true }), holding('paused')).state).toBe('completed');
    const moving = mergePolledTransfer(row('t1', { state: 'running', speedBps: 9, etaSeconds: 3 }), polled({}));
    expect(moving).toMatchObject({ speedBps: 9, etaSeconds: 3 });
  });

  it('lets a pressed pause go once a poll no longer names it held: it was taken back before its check', () => {
    // Paused in the drawer, then "Resume all" from the tray before the job reached a pause check:
    // the stored state never said paused, and the native side no longer holds the pause.
    const cases: [string, HeldState, Record<string, unknown>, string, string][] = [
      ['pause still held', 'paused', { state: 'running', pauseRequested: true }, 'paused', 'paused'],
      ['pause taken back while running', 'paused', { state: 'running' }, 'running', 'running'],
      ['pause taken back while queued', 'paused', { state: 'queued' }, 'queued', 'running'],
      ['a cancel is not a pause', 'cancelled', { state: 'running' }, 'cancelled', 'cancelled'],
    ];
    for (const [name, pressed, answer, afterPoll, afterEvent] of cases) {
      const holds = holding(pressed);
      let rows = rebuildRows([row('t1', { state: pressed, totalBytes: 100 })], [polled(answer)], undefined, holds);
      expect([name, rows[0].state]).toEqual([name, afterPoll]);
      // Once the hold is gone, the transfer's progress is shown as it comes.
      rows = mergeProgressEvent(rows, event('Running'), holds);
      expect([name, rows[0].state.toLowerCase()]).toEqual([name, afterEvent]);
    }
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

  it('after a resume, a polled "paused" is shown but never sticks', () => {
    // The native side writes running only when the job's pause loop wakes: a poll in that gap
    // still says paused.
    const cases: [string, string[], string][] = [
      ['resume, then paused, then running', ['paused', 'running'], 'running'],
      ['resume, then running', ['running'], 'running'],
      ['resume, then paused twice, then running', ['paused', 'paused', 'running'], 'running'],
      ['resume, then paused', ['paused'], 'paused'],
    ];
    for (const [name, answers, shown] of cases) {
      const holds = new UserHolds();
      holds.hold('t1', 'paused');
      holds.release('t1'); // the user pressed Resume
      let rows = [row('t1', { state: 'queued', totalBytes: 100 })];
      for (const state of answers) rows = rebuildRows(rows, [polled({ state })], undefined, holds);
      rows = mergeProgressEvent(rows, event(answers.at(-1) === 'running' ? 'Running' : 'Paused'), holds);
      expect([name, rows[0].state.toLowerCase()]).toEqual([name, shown]);
    }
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


describe('a poll of an unchanged transfer', () => {
  const before = row('t1', { jobId: 'j1', state: 'running', transferredBytes: 40, totalBytes: 100, speedBps: 7, etaSeconds: 8, localPath: '/a.mov', error: null });
  const same = { id: 't1', fileName: 't1.bin', kind: 'download', state: 'running', transferredBytes: 40, totalBytes: 100, attempts: 0, jobId: 'j1', localPath: '/a.mov', error: null };

  it('keeps the row object, and any one field that differs gives the row of the full merge', () => {
    expect(mergePolledTransfer(before, same)).toBe(before);
    // Older bytes, a missing path or job: nothing to take from the poll.
    expect(mergePolledTransfer(before, { ...same, transferredBytes: 10, localPath: null, jobId: undefined })).toBe(before);
    const cases: Array<[Record<string, unknown>, Partial<typeof before>]> = [
      [{ state: 'paused' }, { state: 'paused' }],
      [{ state: 'completed' }, { state: 'completed', speedBps: 0, etaSeconds: null }],
      [{ transferredBytes: 50 }, { transferredBytes: 50 }],
      [{ totalBytes: 120 }, { totalBytes: 120 }],
      [{ attempts: 1, transferredBytes: 0 }, { attempts: 1, transferredBytes: 0 }],
      [{ fileName: 'b.mov' }, { fileName: 'b.mov' }],
      [{ kind: 'upload' }, { direction: 'upload' }],
      [{ jobId: 'j2' }, { jobId: 'j2' }],
      [{ localPath: '/b.mov' }, { localPath: '/b.mov' }],
      [{ error: 'slow' }, { error: 'slow' }],
      [{ transferStrategy: 'multipart' }, { transferStrategy: 'multipart' }],
    ];
    for (const [change, expected] of cases) {
      const merged = mergePolledTransfer(before, { ...same, ...change });
      expect([change, merged === before, merged]).toEqual([change, false, { ...before, ...expected }]);
    }
    // A row the user is holding, or one made by an upload (its folder), goes through the full merge.
    const holds = new UserHolds();
    holds.hold('t1', 'paused');
    expect(mergePolledTransfer(before, { ...same, pauseRequested: true }, holds).state).toBe('paused');
    expect(mergePolledTransfer({ ...before, folderPath: 'a' }, same).folderPath).toBeNull();
  });
});
