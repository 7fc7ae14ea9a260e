import { describe, expect, it, vi } from 'vitest';

import { formatBytes, formatSpeed } from './bytes';
import { formatEta } from './eta';
import { dateTimeFormat, numberFormat } from './intlCache';
import { formatRelativeTime } from './relativeTime';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [-1, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [5, '5.00 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [15_360, '15.0 KB'],
    [153_600, '150 KB'],
    [1_048_576, '1.00 MB'],
    [1024 ** 3 * 2.5, '2.50 GB'],
    [1024 ** 5, '1024 TB'],
  ])('%s → %s', (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });
});

describe('formatSpeed', () => {
  it.each([
    [0, '--'],
    [-5, '--'],
    [Number.NaN, '--'],
    [1_572_864, '1.50 MB/s'],
  ])('%s → %s', (value, text) => {
    expect(formatSpeed(value)).toBe(text);
  });
});

describe('formatEta', () => {
  it.each([
    [null, '--'],
    [undefined, '--'],
    [0, '--'],
    [-3, '--'],
    [Number.NaN, '--'],
    [41.3, '~42s'],
    [59.2, '~60s'],
    [60, '~1m 00s'],
    [185, '~3m 05s'],
    [3600, '~1h 0m'],
    [5400, '~1h 30m'],
    [8100, '~2h 15m'],
    // A remainder that rounds up to a whole unit carries into the next one.
    [119.5, '~2m 00s'],
    [3599.5, '~1h 0m'],
    [7199, '~2h 0m'],
  ])('%s → %s', (value, text) => {
    expect(formatEta(value)).toBe(text);
  });
});

describe('formatRelativeTime', () => {
  const now = Date.parse('2026-03-13T12:00:00Z');
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();
  it.each([
    ['', '--'],
    ['not a date', '--'],
    [ago(59), 'just now'],
    [ago(60), '1m ago'],
    [ago(3599), '59m ago'],
    [ago(3600), '1h ago'],
    [ago(25 * 3600), '1d ago'],
    [ago(6 * 86_400 + 86_399), '6d ago'],
    [ago(8 * 86_400), 'Mar 5'],
    [ago(-3600), 'just now'],
  ])('%j → %s', (stamp, text) => {
    expect(formatRelativeTime(stamp, { now, locale: 'en-US' })).toBe(text);
  });

  it('reads a missing stamp as unknown', () => {
    expect(formatRelativeTime(null)).toBe('--');
  });
});

describe('shared formatters', () => {
  it('builds one date formatter per locale and option set, however many rows format a date', () => {
    const Real = Intl.DateTimeFormat;
    const built: unknown[] = [];
    const counting = function (...args: ConstructorParameters<typeof Real>) {
      built.push(args[0]);
      return new Real(...args);
    };
    Intl.DateTimeFormat = counting as unknown as typeof Real;
    const perCall = vi.spyOn(Date.prototype, 'toLocaleDateString');
    const now = Date.parse('2026-03-13T12:00:00Z');
    const texts = new Set<string>();
    for (let day = 10; day < 400; day += 1) {
      const stamp = new Date(now - day * 86_400_000).toISOString();
      texts.add(formatRelativeTime(stamp, { now, locale: 'de-DE' }));
      texts.add(formatRelativeTime(stamp, { now, locale: 'en-GB' }));
    }
    Intl.DateTimeFormat = Real;
    expect(perCall).not.toHaveBeenCalled();
    perCall.mockRestore();
    expect(texts.has('3. März')).toBe(true);
    expect(texts.has('3 Mar')).toBe(true);
    expect(built).toEqual(['de-DE', 'en-GB']);
  });

  it('hands out the same formatter for equal options and another for other options', () => {
    expect(dateTimeFormat('en-US', { month: 'short' })).toBe(dateTimeFormat('en-US', { month: 'short' }));
    expect(dateTimeFormat('en-US', { month: 'long' })).not.toBe(dateTimeFormat('en-US', { month: 'short' }));
    expect(numberFormat(undefined, { maximumFractionDigits: 1 })).toBe(numberFormat(undefined, { maximumFractionDigits: 1 }));
    expect(numberFormat('en-US', {})).not.toBe(numberFormat('de-DE', {}));
  });
});
