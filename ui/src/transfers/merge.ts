// The two ways the native side updates the rows: progress events and queue_status polls. Both
// keep the pause or cancel the user pressed until the native side reports it or, in a poll, no
// longer holds the pause ("pauseRequested" missing from the row: UserHolds), and
// never let bytes run backwards unless the transfer was retried.
//
// A poll keeps the previous objects wherever its answer changes nothing: an unchanged row stays
// the same object, and an answer that changes nothing at all gives back the previous arrays, so
// nothing downstream re-renders. Rows and jobs the user acted on after the poll was sent (`held`)
// are not changed by it: its answer predates the action.
import { directionOf, isFinalState, isLocalId, lower } from './states';
import type { TransferJobRecord, TransferProgressEvent, TransferRow } from './types';
import { noHolds, type UserHolds } from './userHolds';

type Raw = Record<string, unknown>;

function num(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

function textOrNull(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  return String(value);
}

function present(value: unknown): value is string | number {
  return value !== null && value !== undefined;
}

function sameFields<T extends object>(a: T, b: T): boolean {
  for (const key of Object.keys(b) as (keyof T)[]) if (a[key] !== b[key]) return false;
  return Object.keys(a).length === Object.keys(b).length;
}

// Same elements in the same order: the previous array is kept.
function sameList<T>(previous: readonly T[], next: T[]): boolean {
  return previous.length === next.length && next.every((item, i) => item === previous[i]);
}

export function mergeProgressEvent(rows: TransferRow[], event: TransferProgressEvent, holds: UserHolds = noHolds()): TransferRow[] {
  const index = rows.findIndex((r) => r.id === event.transfer_id);
  if (index < 0) return rows;
  const merged = progressedRow(rows[index], event, holds);
  if (merged === rows[index]) return rows;
  const out = rows.slice();
  out[index] = merged;
  return out;
}

// One row after its progress event; the row itself when the event changes nothing.
export function progressedRow(row: TransferRow, event: TransferProgressEvent, holds: UserHolds = noHolds()): TransferRow {
  const nextFinal = isFinalState(event.state);
  const heldState = holds.over(row.id, String(event.state ?? ''));
  const held = heldState !== undefined;
  const merged: TransferRow = {
    ...row,
    state: heldState ?? event.state,
    transferredBytes: Math.max(row.transferredBytes, num(event.bytes_transferred)),
    totalBytes: Math.max(row.totalBytes, num(event.total_bytes)),
    speedBps: held || nextFinal ? 0 : num(event.speed_bps),
    etaSeconds: nextFinal ? null : event.eta_seconds == null ? null : num(event.eta_seconds),
  };
  return sameFields(row, merged) ? row : merged;
}

export function mergePolledTransfer(previous: TransferRow | undefined, polled: Raw, holds: UserHolds = noHolds()): TransferRow {
  if (previous !== undefined && pollLeavesAsIs(previous, polled, holds)) return previous;
  const next = polledRow(previous, polled, holds);
  return previous && sameFields(previous, next) ? previous : next;
}

// Whether polledRow would give back `previous` field for field, told without building the row:
// most transfers of a long queue are unchanged in every poll.
function pollLeavesAsIs(previous: TransferRow, polled: Raw, holds: UserHolds): boolean {
  const state = String(polled.state ?? '');
  if (state !== previous.state || num(polled.attempts) !== previous.attempts || previous.folderPath !== null) return false;
  if ((polled.pauseRequested === true) !== (previous.pauseRequested === true)) return false;
  if (lower(state) === 'finalizing' || holds.overPoll(previous.id, state, polled.pauseRequested === true, textOrNull(polled.error)) !== undefined) return false;
  if (isFinalState(state) && (previous.speedBps !== 0 || previous.etaSeconds !== null)) return false;
  if (num(polled.transferredBytes) > previous.transferredBytes || num(polled.totalBytes) > previous.totalBytes) return false;
  if (String(polled.fileName ?? '') !== previous.fileName) return false;
  if (directionOf(polled.direction ?? polled.kind ?? previous.direction) !== previous.direction) return false;
  const same = (key: 'jobId' | 'transferStrategy' | 'storageBackend' | 'localPath' | 'error') =>
    !present(polled[key]) || String(polled[key]) === previous[key];
  return same('jobId') && same('transferStrategy') && same('storageBackend') && same('localPath') && same('error');
}

function polledRow(previous: TransferRow | undefined, polled: Raw, holds: UserHolds): TransferRow {
  const attempts = num(polled.attempts);
  const retried = attempts > (previous?.attempts ?? 0);
  const polledState = String(polled.state ?? '');
  const heldState = holds.overPoll(String(polled.id), polledState, polled.pauseRequested === true, textOrNull(polled.error));
  // Finalizing is only ever announced by an event; the store still says running meanwhile.
  const finishing = lower(previous?.state) === 'finalizing' && !isFinalState(polledState);
  const held = heldState !== undefined || finishing;
  const state = heldState ?? (finishing && previous ? previous.state : polledState);
  const final = isFinalState(state);
  const transferred = num(polled.transferredBytes);
  const pick = (key: keyof TransferRow & keyof Raw): string | null =>
    present(polled[key]) ? String(polled[key]) : ((previous?.[key] as string | null | undefined) ?? null);
  return {
    id: String(polled.id),
    fileName: String(polled.fileName ?? ''),
    direction: directionOf(polled.direction ?? polled.kind ?? previous?.direction),
    state,
    transferredBytes: retried ? transferred : Math.max(transferred, previous?.transferredBytes ?? 0),
    totalBytes: Math.max(num(polled.totalBytes), previous?.totalBytes ?? 0),
    speedBps: held || final ? 0 : (previous?.speedBps ?? 0),
    etaSeconds: final ? null : (previous?.etaSeconds ?? null),
    jobId: pick('jobId'),
    transferStrategy: pick('transferStrategy'),
    storageBackend: pick('storageBackend'),
    localPath: pick('localPath'),
    folderPath: null,
    error: retried ? textOrNull(polled.error) : (textOrNull(polled.error) ?? previous?.error ?? null),
    attempts,
    ...(polled.pauseRequested === true ? { pauseRequested: true } : {}),
  };
}

export interface PolledQueue {
  transfers: Raw[];
  jobs: TransferJobRecord[];
}

export function normalizeJob(raw: Raw): TransferJobRecord {
  return {
    id: String(raw.id ?? ''),
    kind: directionOf(raw.kind),
    roomId: raw.roomId == null ? '' : String(raw.roomId),
    label: raw.label == null ? 'Transfer job' : String(raw.label),
    destinationPath: textOrNull(raw.destinationPath),
    folderPath: textOrNull(raw.folderPath),
    createdAt: textOrNull(raw.createdAt),
    updatedAt: textOrNull(raw.updatedAt),
  };
}

const isRecord = (v: unknown): v is Raw => typeof v === 'object' && v !== null && !Array.isArray(v);

// queue_status answers {jobs, transfers}; a bare list is read as the transfers.
export function readQueueStatus(answer: unknown): PolledQueue {
  if (Array.isArray(answer)) return { transfers: answer.filter(isRecord), jobs: [] };
  const body = isRecord(answer) ? answer : {};
  const transfers = Array.isArray(body.transfers) ? body.transfers.filter(isRecord) : [];
  const jobs = Array.isArray(body.jobs) ? body.jobs.filter(isRecord).map(normalizeJob) : [];
  return { transfers, jobs };
}

const NOTHING_HELD: ReadonlySet<string> = new Set();

// The rows after a poll: the kept local rows, then the rows held against this poll that its
// answer lacks (placeholders of an enqueue it predates), then the polled transfers merged with
// their previous rows. A transfer the answer lacks is gone, unless held; a held transfer the
// user removed stays removed.
export function rebuildRows(
  previous: TransferRow[],
  transfers: Raw[],
  held: ReadonlySet<string> = NOTHING_HELD,
  holds: UserHolds = noHolds(),
): TransferRow[] {
  const byId = new Map(previous.map((r) => [r.id, r]));
  // Only a transfer new to the rows can be the one a placeholder stands for: an earlier upload
  // of the same file is still listed while the new one is being prepared.
  const polledPaths = new Set<string>();
  const polledIds = new Set<string>();
  for (const t of transfers) {
    const id = String(t.id);
    polledIds.add(id);
    if (typeof t.localPath === 'string' && t.localPath !== '' && !byId.has(id)) polledPaths.add(t.localPath);
  }
  const kept = previous.filter((row) => {
    if (!isLocalId(row.id)) return held.has(row.id) && !polledIds.has(row.id);
    if (lower(row.state) !== 'preparing') return true;
    return !(row.localPath && polledPaths.has(row.localPath));
  });
  const rows = kept;
  for (const t of transfers) {
    const id = String(t.id);
    const before = byId.get(id);
    if (!held.has(id)) rows.push(mergePolledTransfer(before, t, holds));
    else if (before) rows.push(before);
  }
  return sameList(previous, rows) ? previous : rows;
}

// The job records after a poll: the answer's, plus the front end's own local upload jobs while a
// kept local row still belongs to them (the native side cannot know those). Held jobs keep their
// previous record (or stay absent), and an unchanged record keeps its object.
export function rebuildJobs(
  previous: TransferJobRecord[],
  polled: TransferJobRecord[],
  rows: TransferRow[],
  held: ReadonlySet<string> = NOTHING_HELD,
): TransferJobRecord[] {
  const keys = new Set(rows.map((r) => r.jobId));
  const polledIds = new Set(polled.map((j) => j.id));
  const byId = new Map(previous.map((j) => [j.id, j]));
  const jobs = previous.filter((j) => (isLocalId(j.id) ? keys.has(j.id) : held.has(j.id) && !polledIds.has(j.id)));
  for (const job of polled) {
    const before = byId.get(job.id);
    if (held.has(job.id)) {
      if (before) jobs.push(before);
    } else {
      jobs.push(before && sameFields(before, job) ? before : job);
    }
  }
  return sameList(previous, jobs) ? previous : jobs;
}
