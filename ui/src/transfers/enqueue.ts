// The pure steps of enqueueDownload and enqueueUpload: cleaning the request, the placeholder
// rows shown at once, and reading the native answers into rows and job records.
import { BATCH_LIMIT, makeLocalId, plural } from './states';
import type { TransferJobRecord, TransferRow } from './types';

export { BATCH_LIMIT };

// Trimmed, blank and repeated entries dropped; the first occurrence keeps its place.
export function cleanList(values: readonly unknown[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const v of values) {
    if (typeof v !== 'string') continue;
    const t = v.trim();
    if (t === '' || seen.has(t)) continue;
    seen.add(t);
    out.push(t);
  }
  return out;
}

export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] || path;
}

function hasText(label: string | null | undefined): label is string {
  return typeof label === 'string' && label.trim() !== '';
}

export function downloadDisplayLabel(label: string | null | undefined, count: number): string {
  return hasText(label) ? label : plural(count, 'file');
}

export function uploadDisplayLabel(label: string | null | undefined, paths: string[]): string {
  if (hasText(label)) return label;
  return paths.length === 1 ? fileNameOf(paths[0]) : `${paths.length} files`;
}

export function blankRow(id: string, fields: Partial<TransferRow>): TransferRow {
  return {
    id,
    jobId: null,
    fileName: id,
    state: 'queued',
    direction: 'download',
    transferredBytes: 0,
    totalBytes: 0,
    speedBps: 0,
    etaSeconds: null,
    transferStrategy: null,
    storageBackend: null,
    localPath: null,
    folderPath: null,
    error: null,
    attempts: 0,
    ...fields,
  };
}

export interface DownloadAnswer {
  jobId: string | null;
  transferIds: string[];
}

export function readDownloadAnswer(answer: unknown): DownloadAnswer {
  if (Array.isArray(answer)) return { jobId: null, transferIds: answer.map(String) };
  const body = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  return {
    jobId: typeof body.jobId === 'string' ? body.jobId : null,
    transferIds: Array.isArray(body.transferIds) ? body.transferIds.map(String) : [],
  };
}

export function jobRecord(fields: Partial<TransferJobRecord> & Pick<TransferJobRecord, 'id' | 'kind'>, now: string): TransferJobRecord {
  return {
    roomId: '',
    label: 'Transfer job',
    destinationPath: null,
    folderPath: null,
    createdAt: now,
    updatedAt: now,
    ...fields,
  };
}

// Puts `front` ahead of the rows, dropping older rows with the same ids and any `drop` matches.
export function putInFront(rows: TransferRow[], front: TransferRow[], drop: (r: TransferRow) => boolean = () => false): TransferRow[] {
  const ids = new Set(front.map((r) => r.id));
  return [...front, ...rows.filter((r) => !ids.has(r.id) && !drop(r))];
}

export function upsertJob(jobs: TransferJobRecord[], record: TransferJobRecord): TransferJobRecord[] {
  return [record, ...jobs.filter((j) => j.id !== record.id)];
}

interface UploadEntries {
  jobId: string | null;
  label: string | null;
  queued: { transferId: string; path: string; folderPath: string | null }[];
  failed: { path: string; error: string }[];
}

export function readUploadAnswer(answer: unknown): UploadEntries {
  const body = (answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : {}) as Record<string, unknown>;
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((e) => e && typeof e === 'object') : []) as Record<string, unknown>[];
  return {
    jobId: typeof body.jobId === 'string' && body.jobId !== '' ? body.jobId : null,
    label: typeof body.label === 'string' && body.label.trim() !== '' ? body.label.trim() : null,
    queued: list(body.queued).map((e) => ({
      transferId: String(e.transferId),
      path: String(e.path ?? ''),
      folderPath: typeof e.folderPath === 'string' ? e.folderPath : null,
    })),
    failed: list(body.failed).map((e) => ({ path: String(e.path ?? ''), error: String(e.error ?? '') })),
  };
}

// The rows of an upload answer: queued transfers first, then refused files as local rows.
export function uploadAnswerRows(entries: UploadEntries, localJobId: string, requestedFolder: string | null): TransferRow[] {
  const queued = entries.queued.map((e) =>
    blankRow(e.transferId, {
      jobId: entries.jobId,
      fileName: fileNameOf(e.path),
      direction: 'upload',
      localPath: e.path,
      folderPath: e.folderPath ?? requestedFolder ?? null,
    }),
  );
  const now = Date.now();
  const failed = entries.failed.map((e, i) =>
    blankRow(makeLocalId('failed', i, now), {
      jobId: entries.jobId ?? localJobId,
      fileName: fileNameOf(e.path),
      state: 'failed',
      direction: 'upload',
      localPath: e.path,
      folderPath: requestedFolder ?? null,
      error: e.error,
    }),
  );
  return [...queued, ...failed];
}
