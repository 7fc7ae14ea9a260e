// The file browser's settings: the sort order in local storage, and each room's virtual folders
// in session storage. A virtual folder exists only on this side until something is uploaded into
// it, and the room it was made in may be gone after a restart (a new room can take its id), so
// it lasts as long as the page's session. Unreadable values read as the defaults; failed writes
// are ignored (storage.ts).
import { readStored, removeStored, writeStored } from '../services/storage';
import { normalizePath } from './paths';
import { sortedUnique } from './folderModel';
import type { SortDirection, SortField } from './types';

export const SORT_FIELD_KEY = 'file-browser-sort-field';
export const SORT_DIR_KEY = 'file-browser-sort-dir';
export const VIRTUAL_FOLDERS_KEY_PREFIX = 'file-browser-virtual-folders:';

export function parseSortField(value: string | null): SortField {
  return value === 'size' || value === 'updated' ? value : 'name';
}

export function parseSortDirection(value: string | null): SortDirection {
  return value === 'desc' ? 'desc' : 'asc';
}

export function readSortField(): SortField {
  return parseSortField(readStored(SORT_FIELD_KEY));
}

export function readSortDirection(): SortDirection {
  return parseSortDirection(readStored(SORT_DIR_KEY));
}

export function writeSortField(field: SortField): void {
  writeStored(SORT_FIELD_KEY, field);
}

export function writeSortDirection(direction: SortDirection): void {
  writeStored(SORT_DIR_KEY, direction);
}

export function parseVirtualFolders(text: string | null): string[] {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const paths = value
    .filter((entry): entry is string => typeof entry === 'string')
    .map((entry) => normalizePath(entry))
    .filter((entry) => entry !== '');
  return sortedUnique(paths);
}

// An earlier version kept them in local storage: such an entry is dropped unread.
export function readVirtualFolders(roomId: string): string[] {
  removeStored(VIRTUAL_FOLDERS_KEY_PREFIX + roomId);
  return parseVirtualFolders(readStored(VIRTUAL_FOLDERS_KEY_PREFIX + roomId, 'session'));
}

export function writeVirtualFolders(roomId: string, paths: readonly string[]): void {
  writeStored(VIRTUAL_FOLDERS_KEY_PREFIX + roomId, JSON.stringify(paths), 'session');
}
