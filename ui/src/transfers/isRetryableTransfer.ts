// Which rows "Retry failed" would pick up: failed ones, and those the circuit breaker paused.
import { isLocalId, lower } from './states';

export function isRetryableTransfer(row: { state: string; error?: string | null }): boolean {
  const state = lower(row.state);
  if (state === 'failed' || state === 'error') return true;
  return state === 'paused' && lower(row.error) === 'circuit open';
}

// A row the native side could retry. A local row (a file refused when it was queued) never
// reached the native queue, so it does not count: with only such rows there is nothing to retry.
export function isNativeRetryable(row: { id: string; state: string; error?: string | null }): boolean {
  return !isLocalId(row.id) && isRetryableTransfer(row);
}

// Counted without a list: the drawer asks on every progress frame.
export function retryableCount(rows: ReadonlyArray<{ id: string; state: string; error?: string | null }>): number {
  let count = 0;
  for (const row of rows) if (isNativeRetryable(row)) count += 1;
  return count;
}
