// The two ways the native side updates the rows: progress events and queue_status polls. Both
// keep the user's own pause and cancel against older native states, and never let bytes run
// backwards unless the transfer was retried.
import { directionOf, isFinalState, isLocalId, lower } from './states';
import type { TransferJobRecord, TransferProgressEvent, TransferRow } from './types';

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

export function mergeProgressEvent(rows: TransferRow[], event: TransferProgressEvent): TransferRow[] {
  const index = rows.findIndex((r) => r.id === event.transfer_id);
  if (index < 0) return rows;
  const row = rows[index];
  const current = lower(row.state);
  const next = lower(event.state);
  const nextFinal = isFinalState(next);
  const held = (current === 'cancelled' || current === 'paused') && !nextFinal;
  const merged: TransferRow = {
    ...row,
    state: held ? row.state : event.state,
    transferredBytes: Math.max(row.transferredBytes, num(event.bytes_transferred)),
    totalBytes: Math.max(row.totalBytes, num(event.total_bytes)),
    speedBps: held || nextFinal ? 0 : num(event.speed_bps),
    etaSeconds: nextFinal ? null : event.eta_seconds == null ? null : num(event.eta_seconds),
  };
  const out = rows.slice();
  out[index] = merged;
  return out;
}

export function mergePolledTransfer(previous: TransferRow | undefined, polled: Raw): TransferRow {
  const attempts = num(polled.attempts);
  const retried = attempts > (previous?.attempts ?? 0);
  const prevState = lower(previous?.state);
  const polledState = String(polled.state ?? '');
  const held = ['cancelled', 'paused', 'finalizing'].includes(prevState) && !isFinalState(polledState);
  const state = held && previous ? previous.state : polledState;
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

// The rows after a poll: the kept local rows, then the polled transfers merged with their
// previous rows. A transfer the answer lacks is gone.
export function rebuildRows(previous: TransferRow[], transfers: Raw[]): TransferRow[] {
  const polledPaths = new Set<string>();
  for (const t of transfers) {
    if (typeof t.localPath === 'string' && t.localPath !== '') polledPaths.add(t.localPath);
  }
  const kept = previous.filter((row) => {
    if (!isLocalId(row.id)) return false;
    if (lower(row.state) !== 'preparing') return true;
    return !(row.localPath && polledPaths.has(row.localPath));
  });
  const byId = new Map(previous.map((r) => [r.id, r]));
  return [...kept, ...transfers.map((t) => mergePolledTransfer(byId.get(String(t.id)), t))];
}

// The job records after a poll: the answer's, plus the front end's own local upload jobs while a
// kept local row still belongs to them (the native side cannot know those).
export function rebuildJobs(previous: TransferJobRecord[], polled: TransferJobRecord[], rows: TransferRow[]): TransferJobRecord[] {
  const keys = new Set(rows.map((r) => r.jobId));
  const local = previous.filter((j) => isLocalId(j.id) && keys.has(j.id));
  return [...local, ...polled];
}
