// "Retry failed" tells each failure with its own reason, and waits for the reason the native side
// writes to the row rather than taking an empty one.
import { describe, expect, it } from 'vitest';

import { REASON_WAIT_MS, retryFailureToasts, settleRetried } from '../../src/shell/retryWatch';
import { row } from '../../src/transfers/testRows';

describe('the failures of a retry', () => {
  it('are told once the row holds a reason, or without one after the wait', () => {
    const watched = new Set(['a', 'b']);
    const waiting = new Map<string, number>();
    const bare = row('a', { state: 'failed', error: null });
    expect(settleRetried(watched, [bare, row('b', { state: 'failed', error: '  ' })], waiting, 1_000)).toEqual([]);
    expect([...watched].sort()).toEqual(['a', 'b']);
    const told = row('a', { state: 'failed', error: 'not found' });
    expect(settleRetried(watched, [told, row('b', { state: 'failed' })], waiting, 2_000)).toEqual([told]);
    expect(settleRetried(watched, [told, row('b', { state: 'failed' })], waiting, 1_000 + REASON_WAIT_MS - 1)).toEqual([]);
    expect(settleRetried(watched, [told, row('b', { state: 'failed' })], waiting, 1_000 + REASON_WAIT_MS).map((r) => r.id)).toEqual(['b']);
    expect(watched.size).toBe(0);
    expect(waiting.size).toBe(0);
  });

  it('a row that runs again is no longer waiting for a reason', () => {
    const watched = new Set(['a']);
    const waiting = new Map<string, number>();
    settleRetried(watched, [row('a', { state: 'failed' })], waiting, 0);
    settleRetried(watched, [row('a', { state: 'running' })], waiting, 1);
    expect(waiting.size).toBe(0);
    expect(settleRetried(watched, [row('a', { state: 'failed' })], waiting, REASON_WAIT_MS)).toEqual([]);
  });

  it('one toast per reason, each in words with its own raw text', () => {
    const toasts = retryFailureToasts([
      row('a', { state: 'failed', fileName: 'big-200MB.bin', error: 'not found' }),
      row('b', { state: 'failed', error: 'disk full: download needs 9 bytes' }),
      row('c', { state: 'failed', error: 'disk full: download needs 9 bytes' }),
    ]);
    expect(toasts.map((t) => t.detail)).toEqual(['not found', 'disk full: download needs 9 bytes']);
    expect(toasts[0].message).toMatch(/^The retry of big-200MB\.bin failed: The server could not find/);
    expect(toasts[1].message).toMatch(/^2 retried transfers failed again: There is not enough free space/);
  });
});
