// The transfer settings the user chose, kept in local storage and pushed to the native side.
import { invokeCommand } from './invoke';
import { hasWindow, readStored, writeStored } from './storage';

export interface TransferSettings {
  maxConcurrentDownloads: number;
  maxConcurrentUploads: number;
  // Bytes per second, or null for no limit.
  downloadBandwidthLimitBps: number | null;
  uploadBandwidthLimitBps: number | null;
}

export const TRANSFER_SETTINGS_KEY = 'lanternwick-transfer-settings';
export const LEGACY_BANDWIDTH_LIMIT_KEY = 'transfer-bandwidth-limit-bps';

export const MIN_CONCURRENT_DOWNLOADS = 1;
export const MAX_CONCURRENT_DOWNLOADS = 64;
export const MIN_CONCURRENT_UPLOADS = 1;
export const MAX_CONCURRENT_UPLOADS = 3;
export const BYTES_PER_MEGABYTE = 1_000_000;
export const MAX_MEGABYTES_PER_SECOND = 10_000;

export const DEFAULT_TRANSFER_SETTINGS: Readonly<TransferSettings> = Object.freeze({
  maxConcurrentDownloads: 5,
  maxConcurrentUploads: 3,
  downloadBandwidthLimitBps: null,
  uploadBandwidthLimitBps: null,
});

function count(value: unknown, fallback: number, min: number, max: number): number {
  const n = Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

// A limit below half a byte per second would round to 0, which is not a limit: it counts as none.
function limit(value: unknown): number | null {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return null;
  const rounded = Math.round(n);
  return rounded > 0 ? rounded : null;
}

export function normalizeTransferSettings(input?: unknown): TransferSettings {
  const s = (input !== null && typeof input === 'object' ? input : {}) as Record<string, unknown>;
  return {
    maxConcurrentDownloads: count(
      s.maxConcurrentDownloads,
      DEFAULT_TRANSFER_SETTINGS.maxConcurrentDownloads,
      MIN_CONCURRENT_DOWNLOADS,
      MAX_CONCURRENT_DOWNLOADS,
    ),
    maxConcurrentUploads: count(
      s.maxConcurrentUploads,
      DEFAULT_TRANSFER_SETTINGS.maxConcurrentUploads,
      MIN_CONCURRENT_UPLOADS,
      MAX_CONCURRENT_UPLOADS,
    ),
    downloadBandwidthLimitBps: limit(s.downloadBandwidthLimitBps),
    uploadBandwidthLimitBps: limit(s.uploadBandwidthLimitBps),
  };
}

export function loadTransferSettings(): TransferSettings {
  if (!hasWindow()) return { ...DEFAULT_TRANSFER_SETTINGS };
  const stored = readStored(TRANSFER_SETTINGS_KEY);
  if (stored !== null) {
    try {
      return normalizeTransferSettings(JSON.parse(stored));
    } catch {
      // unreadable: fall back to the legacy single limit below
    }
  }
  const legacy = limit(readStored(LEGACY_BANDWIDTH_LIMIT_KEY));
  return { ...DEFAULT_TRANSFER_SETTINGS, downloadBandwidthLimitBps: legacy, uploadBandwidthLimitBps: legacy };
}

export function storeTransferSettings(settings: unknown): void {
  writeStored(TRANSFER_SETTINGS_KEY, JSON.stringify(normalizeTransferSettings(settings)));
}

// Pushes the settings to the native side and keeps what it answers. A refusal rejects and leaves
// the stored settings as they were.
export async function saveTransferSettings(settings: unknown): Promise<TransferSettings> {
  const sent = normalizeTransferSettings(settings);
  const answer = await invokeCommand<unknown>('set_transfer_settings', { settings: sent });
  const result = normalizeTransferSettings(answer === null || answer === undefined || answer === '' ? sent : answer);
  storeTransferSettings(result);
  return result;
}

// The stored settings reach the native side once per page, before anything the page starts that
// may run a transfer: the session restore resumes the interrupted ones, and they must start under
// the user's limits. Every caller at start awaits this one push; a refused push rejects each of
// them alike and the native side keeps its defaults.
let startPush: Promise<TransferSettings> | null = null;

export function pushStoredTransferSettings(): Promise<TransferSettings> {
  startPush ??= saveTransferSettings(loadTransferSettings());
  return startPush;
}

export function formatMegabytesPerSecond(bytesPerSecond?: number | null): string {
  const n = Number(bytesPerSecond ?? 0);
  if (!Number.isFinite(n) || n <= 0) return '0';
  const mb = n / BYTES_PER_MEGABYTE;
  return Number.isInteger(mb) ? String(mb) : mb.toFixed(1);
}

// A typed value too small to give one byte per second counts as no limit, like a blank one.
export function parseMegabytesPerSecond(text: string | number | null | undefined): number | null {
  const n = Number(text);
  if (!Number.isFinite(n) || n <= 0) return null;
  const bytes = Math.round(Math.min(MAX_MEGABYTES_PER_SECOND, n) * BYTES_PER_MEGABYTE);
  return bytes > 0 ? bytes : null;
}
