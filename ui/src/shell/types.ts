// The shell's own state records; the records the native side hands it are in the bridge contract.
import type { RoomSummary } from '../bridge/contract';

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
  // The room the ids were chosen in: confirming downloads from it, also when another room was
  // selected while the dialog stood open (a room link handed over by a second launch).
  room: RoomSummary;
}
