// The records the shell receives from the native side, in the form the front end reads them
// (defensively: only the id is sure to be there).
export interface RoomRecord {
  id: string;
  roomId?: string;
  name?: string;
  slug?: string;
  subroomName?: string | null;
  accessLevel?: string | null;
  reviewRoomId?: string | null;
  storageBackend?: string | null;
  viewerCanUpload?: boolean;
  viewerCanDownload?: boolean;
  subroomId?: string | null;
  subroomSlug?: string | null;
}

export interface LaunchClaim {
  roomId: string;
  label?: string | null;
  reviewRoomId?: string | null;
  storageBackend?: string | null;
  mediaIds?: string[] | null;
  folderPath?: string | null;
  displayFolderPath?: string | null;
}

export type LaunchStatus = 'resolving' | 'ready' | 'empty' | 'queued';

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
