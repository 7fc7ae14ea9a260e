// The file browser's settings in local storage: the sort order and each room's virtual folders.
// Unreadable values read as the defaults; failed writes are ignored (storage.ts).
import { readStored, writeStored } from '../services/storage';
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

export function readVirtualFolders(roomId: string): string[] {
  return parseVirtualFolders(readStored(VIRTUAL_FOLDERS_KEY_PREFIX + roomId));
}

export function writeVirtualFolders(roomId: string, paths: readonly string[]): void {
  writeStored(VIRTUAL_FOLDERS_KEY_PREFIX + roomId, JSON.stringify(paths));
}
