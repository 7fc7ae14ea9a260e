// What became of the transfers a retry requeued. The retry's answer only counts them; whether
// they then run or fail again shows in the queue, and a failure is told as the retry's outcome
// rather than left behind a green "Retrying" toast.
import { plainFailureReason } from '../transfers/display';
import { isCancelledState, isCompletedState, isFailedState, plural } from '../transfers/states';
import { isNativeRetryable } from '../transfers/isRetryableTransfer';
import type { TransferRow } from '../transfers/types';

// The native rows "Retry failed" picks up now.
export function retryableIds(rows: readonly TransferRow[]): string[] {
  return rows.filter(isNativeRetryable).map((r) => r.id);
}

// How long a row that failed again without a reason is given to show one before its failure is
// told without: the native side writes the reason of a failed requeue to the row.
export const REASON_WAIT_MS = 5_000;

const reasonOf = (row: TransferRow) => (row.error ?? '').trim();

// The watched rows that failed again; they and the rows that completed, were cancelled or left
// the queue are no longer watched. With `waiting` (first sighting per row, at `now`), a failed row
// without a reason stays watched until it holds one or has waited REASON_WAIT_MS.
export function settleRetried(
  watched: Set<string>,
  rows: readonly TransferRow[],
  waiting?: Map<string, number>,
  now = Date.now(),
): TransferRow[] {
  if (watched.size === 0) return [];
  const byId = new Map(rows.map((r) => [r.id, r]));
  const failed: TransferRow[] = [];
  for (const id of [...watched]) {
    const row = byId.get(id);
    if (row === undefined || isCompletedState(row.state) || isCancelledState(row.state)) {
      watched.delete(id);
      waiting?.delete(id);
    } else if (isFailedState(row.state)) {
      if (waiting !== undefined && reasonOf(row) === '') {
        const since = waiting.get(id) ?? now;
        waiting.set(id, since);
        if (now - since < REASON_WAIT_MS) continue;
      }
      watched.delete(id);
      waiting?.delete(id);
      failed.push(row);
    } else {
      waiting?.delete(id);
    }
  }
  return failed;
}

// One toast per reason, so each failure is told with its own.
export function retryFailureToasts(failed: readonly TransferRow[]): Array<{ message: string; detail: string }> {
  const byReason = new Map<string, TransferRow[]>();
  for (const row of failed) {
    const group = byReason.get(reasonOf(row));
    if (group) group.push(row);
    else byReason.set(reasonOf(row), [row]);
  }
  return [...byReason.values()].map(retryFailureText);
}

// The toast for rows that failed again: the first one's reason in words, its raw text apart.
export function retryFailureText(failed: readonly TransferRow[]): { message: string; detail: string } {
  const raw = (failed[0]?.error ?? '').trim();
  const reason = raw === '' ? 'no reason was given' : plainFailureReason(raw);
  const what = failed.length === 1 ? `The retry of ${failed[0].fileName} failed` : `${plural(failed.length, 'retried transfer')} failed again`;
  return { message: `${what}: ${reason}`, detail: raw };
}
