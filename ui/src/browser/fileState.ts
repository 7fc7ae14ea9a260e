// The members of the file-browser state hook that the browser and the shell use.
import type { BrowserFile } from './paths';

export interface SelectModifiers {
  cmd?: boolean;
  shift?: boolean;
}

export interface LoadOptions {
  refresh?: boolean;
  selectAfterLoad?: string[];
}

export interface ColumnPaneLike {
  path: string;
  label: string;
  folders: string[];
  files: BrowserFile[];
  isCurrent: boolean;
}

export type SortField = 'name' | 'size' | 'updated';
export type SortDirection = 'asc' | 'desc';

export interface FileState {
  files: BrowserFile[];
  currentFolder: string;
  selectedIds: ReadonlySet<string>;
  selectedFileIds: ReadonlySet<string>;
  visibleSelectionIds: string[];
  visibleFiles: BrowserFile[];
  childFolders: string[];
  columnPanes: ColumnPaneLike[];
  virtualFolders: string[];
  folderBreadcrumbs: Array<{ path: string; name: string }>;
  searchQuery: string;
  setSearchQuery: (text: string) => void;
  sortField: SortField;
  sortDirection: SortDirection;
  setSortField: (field: SortField) => void;
  setSortDirection: (direction: SortDirection) => void;
  loading: boolean;
  loadingFolder: string | null;
  truncated: boolean;
  loadError: string | null;
  retryLoad: () => void;
  loadFiles: (roomId: string, folder: string, options?: LoadOptions) => unknown;
  selectFile: (id: string, modifiers?: SelectModifiers) => void;
  selectFolder: (path: string, modifiers?: SelectModifiers) => void;
  selectRange: (keys: string[], mode: string) => void;
  selectAll: () => void;
  clearSelection: () => void;
  collectFolderFileIds: (path: string) => string[];
  renameFile: (roomId: string, mediaId: string, newName: string) => unknown;
  createVirtualFolder: (name: string) => string | null;
}
