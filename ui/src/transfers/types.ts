// The front end's picture of the native transfer queue.

export type TransferDirection = 'download' | 'upload';

// One transfer as the front end keeps it: from queue_status, from progress events, or one of
// the hook's own placeholders (local ids, see states.ts).
export interface TransferRow {
  id: string;
  jobId: string | null;
  fileName: string;
  // Lower-case from queue_status and the hook, capitalised from progress events ("Running");
  // always compare it lower-cased.
  state: string;
  direction: TransferDirection;
  transferredBytes: number;
  totalBytes: number;
  speedBps: number;
  etaSeconds: number | null;
  transferStrategy: string | null;
  storageBackend: string | null;
  localPath: string | null;
  // Set only on rows enqueueUpload made; a poll does not carry it.
  folderPath: string | null;
  error: string | null;
  attempts: number;
  // Set (true) only while the native side holds a pause the user asked for.
  pauseRequested?: boolean;
}

export interface TransferJobRecord {
  id: string;
  kind: TransferDirection;
  roomId: string;
  label: string;
  destinationPath: string | null;
  folderPath: string | null;
  createdAt: string | null;
  updatedAt: string | null;
}

export interface TransferJobGroup extends TransferJobRecord {
  children: TransferRow[];
  transferredBytes: number;
  totalBytes: number;
  speedBps: number;
  etaSeconds: number | null;
  state: string;
  fileCount: number;
  activeCount: number;
}

export interface TransferStats {
  transferred: number;
  total: number;
  active: number;
  totalSpeed: number;
  count: number;
}

// The "transfer-progress" payload (snake_case keys, capitalised state).
export interface TransferProgressEvent {
  transfer_id: string;
  state: string;
  bytes_transferred: number;
  total_bytes: number;
  speed_bps: number;
  eta_seconds?: number | null;
}

export type TransferCommand = 'pause_transfer' | 'resume_transfer' | 'cancel_transfer';
