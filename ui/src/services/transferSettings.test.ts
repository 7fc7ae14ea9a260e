import { afterEach, describe, expect, it, vi } from 'vitest';

import { stubWindow } from './testSupport';
import {
  DEFAULT_TRANSFER_SETTINGS,
  LEGACY_BANDWIDTH_LIMIT_KEY,
  TRANSFER_SETTINGS_KEY,
  formatMegabytesPerSecond,
  loadTransferSettings,
  normalizeTransferSettings,
  parseMegabytesPerSecond,
  saveTransferSettings,
} from './transferSettings';

const settings = (d: number, u: number, dl: number | null, ul: number | null) => ({
  maxConcurrentDownloads: d,
  maxConcurrentUploads: u,
  downloadBandwidthLimitBps: dl,
  uploadBandwidthLimitBps: ul,
});

afterEach(() => vi.unstubAllGlobals());

describe('normalizeTransferSettings', () => {
  it.each([
    ['missing', undefined, settings(5, 3, null, null)],
    ['not an object', 'x', settings(5, 3, null, null)],
    ['clamped counts', { maxConcurrentDownloads: 200, maxConcurrentUploads: 0 }, settings(64, 1, null, null)],
    ['rounded counts as texts', { maxConcurrentDownloads: '7.6', maxConcurrentUploads: 2.4 }, settings(8, 2, null, null)],
    ['unreadable counts', { maxConcurrentDownloads: 'many', maxConcurrentUploads: Infinity }, settings(5, 3, null, null)],
    [
      'rounded limits',
      { downloadBandwidthLimitBps: 1500.6, uploadBandwidthLimitBps: '2500000' },
      settings(5, 3, 1501, 2_500_000),
    ],
    ['no limit', { downloadBandwidthLimitBps: 0, uploadBandwidthLimitBps: -5 }, settings(5, 3, null, null)],
    ['a limit that rounds to nothing', { downloadBandwidthLimitBps: 0.4, uploadBandwidthLimitBps: 'NaN' }, settings(5, 3, null, null)],
  ])('%s', (_name, input, expected) => {
    expect(normalizeTransferSettings(input)).toEqual(expected);
  });
});

describe('loadTransferSettings', () => {
  it('answers the defaults without a window', () => {
    expect(loadTransferSettings()).toEqual(DEFAULT_TRANSFER_SETTINGS);
  });

  it('reads the stored settings normalised', () => {
    const w = stubWindow();
    w.localStorage.setItem(TRANSFER_SETTINGS_KEY, JSON.stringify(settings(99, 2, 10, null)));
    w.localStorage.setItem(LEGACY_BANDWIDTH_LIMIT_KEY, '777');
    expect(loadTransferSettings()).toEqual(settings(64, 2, 10, null));
  });

  it.each([
    ['only the legacy key', null],
    ['unreadable JSON', '{oops'],
  ])('falls back to the legacy limit in both directions: %s', (_name, stored) => {
    const w = stubWindow();
    if (stored !== null) w.localStorage.setItem(TRANSFER_SETTINGS_KEY, stored);
    w.localStorage.setItem(LEGACY_BANDWIDTH_LIMIT_KEY, '2500000');
    expect(loadTransferSettings()).toEqual(settings(5, 3, 2_500_000, 2_500_000));
  });
});

describe('saveTransferSettings', () => {
  it('sends the normalised settings and stores what the native side answers', async () => {
    const w = stubWindow({ desktop: (_cmd, args) => ({ ...(args.settings as object), maxConcurrentUploads: 2 }) });
    const result = await saveTransferSettings({ maxConcurrentDownloads: 100, downloadBandwidthLimitBps: 0 });
    expect(w.calls).toEqual([{ cmd: 'set_transfer_settings', args: { settings: settings(64, 3, null, null) } }]);
    expect(result).toEqual(settings(64, 2, null, null));
    expect(JSON.parse(w.localStorage.getItem(TRANSFER_SETTINGS_KEY) ?? 'null')).toEqual(result);
  });

  it('stores what was sent when the answer is empty', async () => {
    const w = stubWindow({ desktop: () => null });
    expect(await saveTransferSettings(settings(4, 1, 5, 6))).toEqual(settings(4, 1, 5, 6));
    expect(JSON.parse(w.localStorage.getItem(TRANSFER_SETTINGS_KEY) ?? 'null')).toEqual(settings(4, 1, 5, 6));
  });

  it('rejects and stores nothing when the command fails', async () => {
    const w = stubWindow({
      desktop: () => {
        throw new Error('invalid input: too many');
      },
    });
    await expect(saveTransferSettings(settings(4, 1, 5, 6))).rejects.toMatchObject({
      name: 'ClientCommandError',
      rawMessage: 'invalid input: too many',
    });
    expect(w.localStorage.getItem(TRANSFER_SETTINGS_KEY)).toBeNull();
  });
});

describe('megabytes per second', () => {
  it.each([
    [1_500_000, '1.5'],
    [2_000_000, '2'],
    [1_234_567, '1.2'],
    [0, '0'],
    [-1, '0'],
    [null, '0'],
    [undefined, '0'],
  ])('formats %j as %j', (bps, text) => {
    expect(formatMegabytesPerSecond(bps)).toBe(text);
  });

  it.each([
    ['20000', 10_000_000_000],
    ['1.5', 1_500_000],
    [' 2 ', 2_000_000],
    ['0', null],
    ['-3', null],
    ['', null],
    ['fast', null],
    ['0.0000001', null],
  ])('parses %j as %j', (text, bps) => {
    expect(parseMegabytesPerSecond(text)).toBe(bps);
  });
});
