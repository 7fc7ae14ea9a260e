// Stand-in for the transfer settings store's pure helpers until they land in src/services/.
export interface TransferSettings {
  maxConcurrentDownloads: number;
  maxConcurrentUploads: number;
  downloadBandwidthLimitBps: number | null;
  uploadBandwidthLimitBps: number | null;
}

export const DEFAULT_TRANSFER_SETTINGS: TransferSettings = {
  maxConcurrentDownloads: 5,
  maxConcurrentUploads: 3,
  downloadBandwidthLimitBps: null,
  uploadBandwidthLimitBps: null,
};

const BYTES_PER_MB = 1_000_000;
const MAX_MBPS = 10_000;

function count(value: unknown, min: number, max: number, fallback: number): number {
  const n = Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

function limit(value: unknown): number | null {
  if (value === null || value === undefined) return null;
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.round(n) : null;
}

export function normalizeTransferSettings(raw?: Partial<TransferSettings> | null): TransferSettings {
  const s = raw ?? {};
  return {
    maxConcurrentDownloads: count(s.maxConcurrentDownloads, 1, 64, 5),
    maxConcurrentUploads: count(s.maxConcurrentUploads, 1, 3, 3),
    downloadBandwidthLimitBps: limit(s.downloadBandwidthLimitBps),
    uploadBandwidthLimitBps: limit(s.uploadBandwidthLimitBps),
  };
}

export function formatMegabytesPerSecond(bps: number | null | undefined): string {
  if (bps == null || !Number.isFinite(bps) || bps <= 0) return '0';
  const mb = bps / BYTES_PER_MB;
  return Number.isInteger(mb) ? String(mb) : mb.toFixed(1);
}

export function parseMegabytesPerSecond(text: string): number | null {
  const n = Number(text);
  if (!Number.isFinite(n) || n <= 0) return null;
  return Math.round(Math.min(MAX_MBPS, n) * BYTES_PER_MB);
}
