import { describe, expect, it } from 'vitest';

import { compareTransferRows, failureReason, progressBarState, transferSummaryText } from './display';
import { isRetryableTransfer } from './isRetryableTransfer';
import { row } from './testRows';
import type { TransferRow } from './types';

describe('progress view and summary', () => {
  it.each([
    [{ state: 'completed', totalBytes: 1048576, transferredBytes: 1048576 }, '1.00 MB · Complete', [100, 'success', false]],
    [{ state: 'paused', totalBytes: 1048576, transferredBytes: 524288 }, '512 KB / 1.00 MB · -- · --', [50, 'download', false]],
    [{ state: 'running', direction: 'upload', totalBytes: 1000 }, '0 B / 1000 B · Starting…', [0, 'upload', true]],
    [{ state: 'Running', direction: 'download', totalBytes: 1000 }, '0 B / 1000 B · -- · --', [0, 'download', false]],
    [{ state: 'finalizing', direction: 'upload', totalBytes: 2048, transferredBytes: 1024 }, '1.00 KB / 2.00 KB · Finishing…', [100, 'upload', false]],
    [{ state: 'preparing', direction: 'upload' }, 'Checking files…', [0, 'upload', true]],
    [{ state: 'error', totalBytes: 0, transferredBytes: 0 }, '0 B / 0 B · Failed', [0, 'error', false]],
    [{ state: 'canceled', totalBytes: 100, transferredBytes: 400 }, '400 B / 100 B · Cancelled', [100, 'download', false]],
    [{ state: 'running', totalBytes: 2048, transferredBytes: 1024, speedBps: 1536, etaSeconds: 41.3 }, '1.00 KB / 2.00 KB · 1.50 KB/s · ~42s', [50, 'download', false]],
  ])('%j', (fields, summary, [value, variant, indeterminate]) => {
    const r = row('t', fields as Partial<TransferRow>);
    expect(transferSummaryText(r)).toBe(summary);
    expect(progressBarState(r)).toEqual({ value, variant, indeterminate });
  });

  it('uses the job kind for a group and the default colour without a direction', () => {
    expect(progressBarState({ state: 'queued', kind: 'upload', transferredBytes: 0, totalBytes: 0 }).variant).toBe('upload');
    expect(progressBarState({ state: 'queued', transferredBytes: 0, totalBytes: 0 }).variant).toBe('default');
  });
});

describe('row order', () => {
  it('puts live rows first, then higher progress, then name without case or accents, then id', () => {
    const rows = [
      row('done', { state: 'completed', totalBytes: 10, transferredBytes: 10, fileName: 'a' }),
      row('low', { state: 'running', totalBytes: 100, transferredBytes: 10, fileName: 'z' }),
      row('high', { state: 'running', totalBytes: 100, transferredBytes: 90, fileName: 'z' }),
      row('e2', { state: 'queued', fileName: 'Éclair' }),
      row('e1', { state: 'queued', fileName: 'eclair' }),
      row('b', { state: 'queued', fileName: 'b' }),
    ];
    expect(rows.sort(compareTransferRows).map((r) => r.id)).toEqual(['high', 'low', 'b', 'e1', 'e2', 'done']);
  });
});

describe('isRetryableTransfer', () => {
  it.each([
    ['failed', null, true],
    ['Error', null, true],
    ['paused', 'Circuit Open', true],
    ['paused', null, false],
    ['paused', 'circuit open now', false],
    ['cancelled', 'circuit open', false],
  ])('%s with error %j → %s', (state, error, expected) => {
    expect(isRetryableTransfer({ state, error })).toBe(expected);
  });
});

describe('failure reason', () => {
  it.each([
    ['failed', 'server error 400: Bad Request', 'server error 400: Bad Request'],
    ['Error', '  disk full  ', 'disk full'],
    ['failed', '   ', null],
    ['failed', null, null],
    ['running', 'server error 503', null],
    [
      'failed',
      'PUT https://bucket.example/o/a.mov?X-Sig=abc&X-Exp=9 refused; see https://help.example/errors#e7 or http://h.example/p',
      'PUT https://bucket.example/o/a.mov?… refused; see https://help.example/errors?… or http://h.example/p',
    ],
    ['failed', 'at "HTTPS://cdn.example/x?token=s3cret"', 'at "HTTPS://cdn.example/x?…"'],
  ])('%s with %j shows %j', (state, error, expected) => {
    expect(failureReason({ state, error })).toBe(expected);
  });
});
