// Room list rules of the sidebar and the rights the shell derives from the selected room.
import type { RoomSummary } from './types';

export function filterRooms<R extends RoomSummary>(rooms: readonly R[], search: string): R[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return [...rooms];
  return rooms.filter((room) =>
    [room.name, room.slug, room.subroomName].map((part) => part ?? '').join(' ').toLowerCase().includes(needle),
  );
}

export function roomCountLine(shown: number, total: number): string {
  return `Showing ${shown} of ${total} ${total === 1 ? 'room' : 'rooms'}`;
}

export function uploadAllowed(room: RoomSummary | null | undefined): boolean {
  return !!room && room.viewerCanUpload === true && (room.storageBackend ?? '').trim().toLowerCase() === 'r2';
}

export function downloadAllowed(room: RoomSummary | null | undefined): boolean {
  return !!room && room.viewerCanDownload === true;
}

// A room link names its room by slug or by room id.
export function findRoomBySlug<R extends RoomSummary>(rooms: readonly R[], slug: string): R | undefined {
  return rooms.find((room) => room.slug === slug || room.roomId === slug);
}

export function sessionCard(
  sessionType: string,
  email: string,
  label: string,
): { title: string; kind: string } {
  if (sessionType === 'account') return { title: email || 'Signed in', kind: 'Account' };
  return { title: label || 'Zezi session', kind: 'Share link' };
}
