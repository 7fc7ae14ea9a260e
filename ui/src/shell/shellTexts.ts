// Texts the shell builds from counts.
import type { DownloadRequest } from './types';

export function retryToastText(count: number): string {
  return `Retrying ${count} stopped ${count === 1 ? 'transfer' : 'transfers'}.`;
}

// One id keeps the label; more get the number of files after it.
export function downloadRequest(ids: readonly string[], label: string): Omit<DownloadRequest, 'room'> {
  return { mediaIds: [...ids], label: ids.length === 1 ? label : `${label} (${ids.length} files)` };
}

// The file browser's load key: room, folder and navigation counter joined by NUL characters.
export function browserLoadKey(roomId: string, folder: string, counter: number): string {
  return [roomId, folder, String(counter)].join('\u0000');
}

export const OFFLINE_TEXT = 'This computer is offline. Transfers wait for the network and go on by themselves.';
