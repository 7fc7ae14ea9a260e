// Which rows "Retry failed" would pick up: failed ones, and those the circuit breaker paused.
import { lower } from './states';

export function isRetryableTransfer(row: { state: string; error?: string | null }): boolean {
  const state = lower(row.state);
  if (state === 'failed' || state === 'error') return true;
  return state === 'paused' && lower(row.error) === 'circuit open';
}
