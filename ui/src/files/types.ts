// The service's file records as the native side hands them to the page. Every key is always
// present in a real answer (null when absent), but the page reads them defensively: a record from
// an older service or a test may leave keys out.
export interface RemoteFile {
  id: string;
  originalName: string;
  displayName?: string | null;
  folderPath?: string | null;
  displayFolderPath?: string | null;
  // The native side sends sizes as decimal text; a number is accepted as well.
  fileSize?: string | number | null;
  sha256?: string | null;
  storagePath?: string | null;
  thumbnailUrl?: string | null;
  mediaKind?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
}

export interface RemoteFolder {
  id?: string;
  name?: string;
  path?: string | null;
  parentId?: string | null;
}

export interface RoomManifestResponse {
  folders?: RemoteFolder[] | null;
  files?: RemoteFile[] | null;
  nextCursor?: string | null;
  hasMore?: boolean | null;
}

export type MediaKind = 'video' | 'image' | 'audio' | 'other';
export type SortField = 'name' | 'size' | 'updated';
export type SortDirection = 'asc' | 'desc';
export type SelectionMode = 'replace' | 'add';

export interface SelectModifiers {
  shift?: boolean;
  cmd?: boolean;
}

export interface Breadcrumb {
  path: string;
  name: string;
}

export interface ColumnPane {
  path: string;
  label: string;
  folders: string[];
  files: RemoteFile[];
  isCurrent: boolean;
}
