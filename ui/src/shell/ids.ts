// Trims ids, drops blank ones and repeats; the first occurrence keeps its place.
export function cleanIds(ids: readonly unknown[] | null | undefined): string[] {
  const seen = new Set<string>();
  for (const raw of ids ?? []) {
    if (typeof raw !== 'string') continue;
    const id = raw.trim();
    if (id !== '') seen.add(id);
  }
  return [...seen];
}

// The room a command acts on. A list entry's `id` keys the sidebar and the selection; for a
// subroom it is made up ("{room}:subroom:{subroom}") and names nothing on the service, so the
// commands take the entry's `roomId`.
export function commandRoomId(room: { id: string; roomId?: string | null }): string {
  return room.roomId && room.roomId !== '' ? room.roomId : room.id;
}
