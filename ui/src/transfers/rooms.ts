// The rooms of the session as list_rooms answers them, and the rule that cleans the list.
import type { RoomSummary } from '../bridge/contract';

export type { RoomSummary };

// Answer order; gaps, id-less, inactive and deleted rooms and later repeats of an id dropped.
export function dedupeRooms(list: unknown): RoomSummary[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: RoomSummary[] = [];
  for (const entry of list as (RoomSummary | null | undefined)[]) {
    if (!entry || typeof entry !== 'object') continue;
    if (entry.id === undefined || entry.id === null || entry.id === '') continue;
    if (entry.isActive === false) continue;
    if (entry.deletedAt !== undefined && entry.deletedAt !== null) continue;
    const id = String(entry.id);
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(entry);
  }
  return out;
}
