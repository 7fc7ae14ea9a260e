// The properties shared by the three file views (ColumnView, ListView, GridView). The views only
// present: every list, the selection and the sort order come from `useFileBrowser`, and every
// user action goes back to the file browser through these callbacks. No view invokes a command.
import type { DragEvent, MouseEvent } from 'react';

import type { ColumnPane, RemoteFile, SelectionMode, SortDirection, SortField } from './types';

// x and y are the pointer's viewport coordinates.
export type ContextMenuRequest =
  | { x: number; y: number; kind: 'file'; fileId: string }
  | { x: number; y: number; kind: 'folder'; folderPath: string };

export interface FolderOpenOptions {
  // The column view opens folders with this set, so the opened folder shows selected.
  selectOpenedFolder?: boolean;
}

// A view's layout as the keyboard sees it: items per row and whole rows on screen.
export interface KeyGeometry {
  columns: number;
  pageRows: number;
}

// Filled by the view on screen; read by the file browser when a key moves the selection.
export interface KeyGeometrySource {
  current: (() => KeyGeometry) | null;
}

export interface FileViewProps {
  // The folder shown; a change of it brings the list and grid views back to their top.
  currentFolder: string;
  childFolders: string[];
  visibleFiles: RemoteFile[];
  columnPanes: ColumnPane[];
  searchQuery: string;
  selectedFileIds: ReadonlySet<string>;
  loading: boolean;
  // The folder being loaded when it is one of the shown room (the column view opens a pane for it).
  loadingFolder: string | null;
  // The failure of the shown folder's listing (its files could not be loaded), else null.
  loadError: string | null;
  onRetry: () => void;
  collectFolderFileIds: (path: string) => string[];
  onFolderOpen: (path: string, options?: FolderOpenOptions) => void;
  onFolderClick: (path: string, event: MouseEvent<HTMLElement>) => void;
  onFileClick: (fileId: string, event: MouseEvent<HTMLElement>) => void;
  onFileDoubleClick: (file: RemoteFile) => void;
  onContextMenu: (request: ContextMenuRequest) => void;
  onFolderDragStart: (event: DragEvent<HTMLElement>, path: string) => void;
  onFileDragStart: (event: DragEvent<HTMLElement>, file: RemoteFile) => void;
  onMarqueeSelect: (keys: string[], mode: SelectionMode) => void;
  renamingId: string | null;
  onRenameCommit: (fileId: string, newName: string) => void;
  onRenameCancel: () => void;
  keyGeometry?: KeyGeometrySource;
  // Counts the selection moves made with the keyboard: the focus and the scroll follow each one,
  // however far it went.
  keyMoves?: number;
}

export interface ListViewProps extends FileViewProps {
  sortField: SortField;
  sortDirection: SortDirection;
  onSortFieldChange: (field: SortField) => void;
  onSortDirectionChange: (direction: SortDirection) => void;
}
