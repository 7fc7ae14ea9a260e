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
  moving: readonly TransferRow[];
}

// stalledRows over the jobs, kept per job: a job whose object is the one seen before has the same
// rows, so only its rows that show a speed are looked at again. Jobs that are gone are forgotten.
export function stalledInJobs(seen: Map<string, JobMarks>, jobs: readonly TransferJobGroup[], now: number): Set<string> {
  const stalled = new Set<string>();
  const ids = new Set<string>();
  for (const job of jobs) {
    ids.add(job.id);
    let entry = seen.get(job.id);
    if (entry === undefined || entry.job !== job) {
      const marks = entry?.marks ?? new Map<string, ProgressMark>();
      for (const id of stalledRows(marks, job.children, now)) stalled.add(id);
      const moving = job.children.filter((row) => row.speedBps > 0 && !isFinalState(row.state));
      entry = { job, marks, moving };
      seen.set(job.id, entry);
      continue;
    }
    for (const row of entry.moving) {
      const mark = entry.marks.get(row.id);
      if (mark !== undefined && now - mark.since >= STALL_AFTER_MS) stalled.add(row.id);
    }
  }
  for (const id of seen.keys()) if (!ids.has(id)) seen.delete(id);
  return stalled;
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
