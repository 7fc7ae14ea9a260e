import { describe, expect, it } from 'vitest';

import { retryableCount } from './isRetryableTransfer';
import { makeLocalId } from './states';
import { row } from './testRows';

describe('retryableCount', () => {
  it('counts failed and circuit-paused rows the native side issued, never local rows', () => {
    const rows = [
      row('t1', { state: 'failed' }),
      row('t2', { state: 'Error' }),
      row('t3', { state: 'paused', error: 'circuit open' }),
      row('t4', { state: 'paused' }),
      row('t5', { state: 'running' }),
      row(makeLocalId('failed', 0), { state: 'failed', error: 'File is empty' }),
      row(makeLocalId('preparing', 1), { state: 'failed' }),
    ];
    expect(retryableCount(rows)).toBe(3);
    expect(retryableCount(rows.slice(5))).toBe(0);
  });
});
