// The room records a link session seeds the main shell with, shaped like the service's room
// summaries so the shell treats them as any other room.
import type { LanternwickClaim, RoomSummary } from '../bridge/contract';
import { DEFAULT_LAUNCH_LABEL, type ZeziLoginResult } from '../session/answers';

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export function linkRoomRecord(result: ZeziLoginResult): RoomSummary {
  const { actor, roomId } = result;
  const subroomId = text(actor.subroomId);
  return {
    id: subroomId === null ? roomId : `${roomId}:subroom:${subroomId}`,
    roomId,
    name: result.label,
    slug: text(actor.scopeKey) ?? roomId,
    accessLevel: 'ZEZI',
    reviewRoomId: text(actor.reviewRoomId),
    storageBackend: result.storageBackend,
    viewerCanUpload: Boolean(actor.canUpload),
    viewerCanDownload: Boolean(actor.canDownload),
    subroomId,
    subroomSlug: null,
    subroomName: null,
  };
}

export function launchRoomRecord(claim: LanternwickClaim): RoomSummary {
  return {
    id: claim.roomId,
    roomId: claim.roomId,
    name: text(claim.label) ?? DEFAULT_LAUNCH_LABEL,
    slug: claim.roomId,
    accessLevel: 'LANTERNWICK',
    reviewRoomId: text(claim.reviewRoomId),
    storageBackend: text(claim.storageBackend) ?? 'bunny',
    viewerCanUpload: false,
    viewerCanDownload: true,
    subroomId: null,
    subroomSlug: null,
    subroomName: null,
  };
}
