// The download folders the user chose last, newest first, kept across restarts.
import { readStored, writeStored } from '../services/storage';

export const RECENT_DIRS_KEY = 'lanternwick-recent-download-dirs';
export const LAST_DIR_KEY = 'last-download-dir';
const MAX_RECENT = 3;

export function loadRecentDownloadDirs(): string[] {
  const stored = readStored(RECENT_DIRS_KEY);
  if (stored !== null) {
    try {
      const list: unknown = JSON.parse(stored);
      if (Array.isArray(list)) {
        return list.filter((d): d is string => typeof d === 'string' && d.trim() !== '').slice(0, MAX_RECENT);
      }
    } catch {
      // unreadable: fall back to the last folder
    }
  }
  const last = readStored(LAST_DIR_KEY);
  return last !== null && last.trim() !== '' ? [last] : [];
}

// Puts the folder first, drops an equal entry further down and keeps three; answers the new list
// (unchanged for a blank folder) after writing it.
export function rememberDownloadDir(recent: readonly string[], folder: string): string[] {
  const dir = folder.trim();
  if (dir === '') return [...recent];
  const next = [dir, ...recent.filter((d) => d !== dir)].slice(0, MAX_RECENT);
  writeStored(RECENT_DIRS_KEY, JSON.stringify(next));
  writeStored(LAST_DIR_KEY, dir);
  return next;
}
