// State vocabulary shared by the merges, the grouping and the views.
import type { TransferDirection, TransferRow } from './types';

const FINAL = new Set(['completed', 'complete', 'cancelled', 'canceled', 'failed', 'error']);

export const LOCAL_PREFIX = 'local-upload:';
export const BATCH_LIMIT = 10_000;
export const POOL_WIDTH = 8;
export const POLL_INTERVAL_MS = 1_200;

export function lower(state: string | null | undefined): string {
  return (state ?? '').toLowerCase();
}

export function isFinalState(state: string | null | undefined): boolean {
  return FINAL.has(lower(state));
}

export const isCompletedState = (s: string | null | undefined) => ['completed', 'complete'].includes(lower(s));
export const isFailedState = (s: string | null | undefined) => ['failed', 'error'].includes(lower(s));
export const isCancelledState = (s: string | null | undefined) => ['cancelled', 'canceled'].includes(lower(s));

// A local row has no native transfer behind it: the native side never issued its id.
export function isLocalId(id: string): boolean {
  return id.startsWith(LOCAL_PREFIX);
}

// The engine holds a transfer paused with the reason "offline" while the computer is offline, and
// lets it go on by itself once the network is back: that is a wait, not the user's pause (which
// the native side names with pauseRequested).
export function isWaitingForNetwork(row: { state: string; error?: string | null; pauseRequested?: boolean }): boolean {
  return lower(row.state) === 'paused' && row.pauseRequested !== true && lower(row.error).trim() === 'offline';
}

// The state a row is shown in, lower-cased: "waiting" for the network's wait.
export function shownState(row: { state: string; error?: string | null; pauseRequested?: boolean }): string {
  return isWaitingForNetwork(row) ? 'waiting' : lower(row.state);
}

// The rows a cancel or pause can still reach on the native side.
export function isLiveRow(row: TransferRow): boolean {
  return !isFinalState(row.state) && !isLocalId(row.id);
}

export function jobKeyOf(row: Pick<TransferRow, 'id' | 'jobId'>): string {
  return row.jobId ?? `legacy:${row.id}`;
}

export function directionOf(value: unknown): TransferDirection {
  return value === 'upload' ? 'upload' : 'download';
}

export function makeLocalId(kind: 'job' | 'preparing' | 'failed', index: number, now = Date.now()): string {
  return `${LOCAL_PREFIX}${kind}:${now}:${index}:${Math.random().toString(36).slice(2, 10)}`;
}

export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}
