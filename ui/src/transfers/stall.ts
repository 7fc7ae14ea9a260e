// A transfer whose bytes stop moving gets no more progress events, so the speed it last reported
// would stay on screen for as long as it hangs. This tracks when each row's byte count last moved
// and takes the speed (and the time left) off rows that have not moved for a while.
import { buildGroup } from './grouping';
import { isFinalState } from './states';
import type { TransferJobGroup, TransferRow } from './types';

export const STALL_AFTER_MS = 5_000;

export interface ProgressMark {
  bytes: number;
  since: number;
}

// Brings `marks` up to date with the rows (a row whose bytes moved starts a new mark; rows that
// are gone are forgotten) and answers the ids of rows that still show a speed although their
// bytes have not moved for STALL_AFTER_MS.
export function stalledRows(marks: Map<string, ProgressMark>, rows: readonly TransferRow[], now: number): Set<string> {
  const seen = new Set<string>();
  const stalled = new Set<string>();
  for (const row of rows) {
    seen.add(row.id);
    const mark = marks.get(row.id);
    if (mark === undefined || mark.bytes !== row.transferredBytes) {
      marks.set(row.id, { bytes: row.transferredBytes, since: now });
      continue;
    }
    if (row.speedBps > 0 && !isFinalState(row.state) && now - mark.since >= STALL_AFTER_MS) stalled.add(row.id);
  }
  for (const id of marks.keys()) if (!seen.has(id)) marks.delete(id);
  return stalled;
}

// The marks of one job's rows, and those of its rows that show a speed, as of the job object seen.
export interface JobMarks {
  job: TransferJobGroup;
  marks: Map<string, ProgressMark>;
  moving: Map<string, TransferRow>;
}

const showsSpeed = (row: TransferRow) => row.speedBps > 0 && !isFinalState(row.state);

// stalledRows over the jobs, kept per job: a job whose object is the one seen before has the same
// rows, so only its rows that show a speed are looked at again; a new object of a job whose rows
// kept their places (progress moved some on) is looked at in the rows that are new objects. Jobs
// that are gone are forgotten.
export function stalledInJobs(seen: Map<string, JobMarks>, jobs: readonly TransferJobGroup[], now: number): Set<string> {
  const stalled = new Set<string>();
  const ids = new Set<string>();
  for (const job of jobs) {
    ids.add(job.id);
    let entry = seen.get(job.id);
    if (entry !== undefined && entry.job !== job && !remarkMoved(entry, job, now)) entry = undefined;
    if (entry === undefined) {
      const marks = seen.get(job.id)?.marks ?? new Map<string, ProgressMark>();
      stalledRows(marks, job.children, now);
      entry = { job, marks, moving: new Map(job.children.filter(showsSpeed).map((row) => [row.id, row])) };
      seen.set(job.id, entry);
    }
    for (const row of entry.moving.values()) {
      const mark = entry.marks.get(row.id);
      if (mark !== undefined && now - mark.since >= STALL_AFTER_MS) stalled.add(row.id);
    }
  }
  for (const id of seen.keys()) if (!ids.has(id)) seen.delete(id);
  return stalled;
}

// Brings the entry to `job` when its rows are the same transfers in the same places, marking only
// the rows that are new objects; false (nothing changed) when they are not.
function remarkMoved(entry: JobMarks, job: TransferJobGroup, now: number): boolean {
  const before = entry.job.children;
  const after = job.children;
  if (before.length !== after.length) return false;
  const moved: TransferRow[] = [];
  for (let i = 0; i < after.length; i += 1) {
    if (after[i] === before[i]) continue;
    if (after[i].id !== before[i].id) return false;
    moved.push(after[i]);
  }
  for (const row of moved) {
    const mark = entry.marks.get(row.id);
    if (mark === undefined || mark.bytes !== row.transferredBytes) entry.marks.set(row.id, { bytes: row.transferredBytes, since: now });
    if (showsSpeed(row)) entry.moving.set(row.id, row);
    else entry.moving.delete(row.id);
  }
  entry.job = job;
  return true;
}

// The jobs as shown: stalled rows without speed or time left, and their jobs' totals to match.
export function withoutStalledSpeed(jobs: readonly TransferJobGroup[], stalled: ReadonlySet<string>): TransferJobGroup[] {
  if (stalled.size === 0) return [...jobs];
  return jobs.map((job) => {
    if (!job.children.some((row) => stalled.has(row.id))) return job;
    const children = job.children.map((row) => (stalled.has(row.id) ? { ...row, speedBps: 0, etaSeconds: null } : row));
    return buildGroup(job, children);
  });
}
