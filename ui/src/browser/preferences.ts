// The browser's two stored preferences: the view mode and whether the inspector is open.
import { readStored, writeStored } from '../services/storage';

export type ViewMode = 'column' | 'list' | 'grid';

export const VIEW_MODE_KEY = 'file-view-mode';
export const INSPECTOR_KEY = 'inspector-open';

// Any stored text is kept as the mode; the body shows the grid for anything but column and list.
export function readViewMode(): string {
  return readStored(VIEW_MODE_KEY) || 'column';
}

export function writeViewMode(mode: string): void {
  writeStored(VIEW_MODE_KEY, mode);
}

export function readInspectorOpen(): boolean {
  return readStored(INSPECTOR_KEY) === '1';
}

export function writeInspectorOpen(open: boolean): void {
  writeStored(INSPECTOR_KEY, open ? '1' : '0');
}

export const SORT_OPTIONS: ReadonlyArray<{ value: string; text: string }> = [
  { value: 'name:asc', text: 'Name (A–Z)' },
  { value: 'name:desc', text: 'Name (Z–A)' },
  { value: 'size:asc', text: 'Size (smallest)' },
  { value: 'size:desc', text: 'Size (largest)' },
  { value: 'updated:desc', text: 'Newest first' },
  { value: 'updated:asc', text: 'Oldest first' },
];
