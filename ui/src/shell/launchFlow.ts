// The pure steps of opening a launch link: the room record a claim stands for, the label of its
// download and the media ids it names or its folder holds.
import { normalizePath } from '../browser/paths';
import { invokeCommand } from '../services/invoke';
import { cleanIds } from './ids';
import type { LanternwickClaim, RoomSummary } from './types';

export const LAUNCH_LIMIT = 10_000;
export const TOO_MANY_FILES_TEXT =
  'This link contains more than 10,000 files. Open a narrower folder in Brackenfold.';
export const DEFAULT_LAUNCH_LABEL = 'Lanternwick download';

export function claimRoom(claim: LanternwickClaim): RoomSummary {
  return {
    id: claim.roomId,
    roomId: claim.roomId,
    name: claim.label || DEFAULT_LAUNCH_LABEL,
    slug: claim.roomId,
    accessLevel: 'LANTERNWICK',
    reviewRoomId: claim.reviewRoomId ?? null,
    storageBackend: claim.storageBackend || 'bunny',
    viewerCanUpload: false,
    viewerCanDownload: true,
    subroomId: null,
    subroomSlug: null,
    subroomName: null,
  };
}

export function downloadLabel(base: string | null | undefined, count: number): string {
  const label = (base ?? '').trim() || DEFAULT_LAUNCH_LABEL;
  return count === 1 ? label : `${label} (${count} files)`;
}

export function claimFolder(claim: LanternwickClaim): string {
  return normalizePath(claim.displayFolderPath || claim.folderPath || '');
}

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

interface ManifestAnswer {
  files?: Array<{ id?: unknown }> | null;
  hasMore?: unknown;
}

export async function listFolderMediaIds(
  roomId: string,
  folder: string,
  invoke: Invoke = invokeCommand,
): Promise<string[]> {
  const path = normalizePath(folder);
  const args: Record<string, unknown> = { roomId };
  if (path !== '') args.folder = path;
  const answer = ((await invoke('list_manifest', args)) ?? {}) as ManifestAnswer;
  const ids = cleanIds((answer.files ?? []).map((f) => f?.id));
  if (answer.hasMore === true || ids.length > LAUNCH_LIMIT) throw new Error(TOO_MANY_FILES_TEXT);
  return ids;
}

export async function resolveLaunchMediaIds(
  claim: LanternwickClaim,
  room: RoomSummary,
  folder: string,
  invoke: Invoke = invokeCommand,
): Promise<string[]> {
  const ids = cleanIds(claim.mediaIds);
  if (ids.length > LAUNCH_LIMIT) throw new Error(TOO_MANY_FILES_TEXT);
  if (ids.length > 0) return ids;
  const candidates = [...new Set([normalizePath(folder), normalizePath(claim.folderPath)].filter((f) => f !== ''))];
  if (candidates.length === 0) candidates.push('');
  for (const candidate of candidates) {
    const found = await listFolderMediaIds(room.id, candidate, invoke);
    if (found.length > 0) return found;
  }
  return [];
}
