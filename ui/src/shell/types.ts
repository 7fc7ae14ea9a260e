// The shell's own state records; the records the native side hands it are in the bridge contract.
export type { LanternwickClaim, RoomSummary } from '../bridge/contract';

export type LaunchStatus = 'resolving' | 'ready' | 'empty' | 'failed' | 'queued';

export interface LaunchState {
  roomId: string;
  folderPath: string;
  mediaIds: string[];
  label: string;
  status: LaunchStatus;
  message?: string;
  transferJobId?: string | null;
}

export interface DownloadRequest {
  mediaIds: string[];
  label: string;
}
