// useRooms: the rooms of the session.
//
// Returns {rooms, ownedRooms, sharedRooms, loading, loadRooms, setZeziRoom}:
// - rooms: RoomSummary[] as last loaded; ownedRooms: accessLevel "OWNER"; sharedRooms: the rest.
// - loading: true while a load runs.
// - loadRooms() → Promise<RoomSummary[]>: list_rooms, de-duplicated. On failure it toasts, answers
//   [] and keeps the previous rooms.
// - setZeziRoom(room): the list becomes that one room (a share-link session).
// Needs a ToastProvider above it.
import { useCallback, useMemo, useRef, useState } from 'react';

import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import { dedupeRooms, type RoomSummary } from './rooms';
import { useToast } from '../toast';

export type { RoomSummary };

export interface UseRoomsValue {
  rooms: RoomSummary[];
  ownedRooms: RoomSummary[];
  sharedRooms: RoomSummary[];
  loading: boolean;
  loadRooms: () => Promise<RoomSummary[]>;
  setZeziRoom: (room: RoomSummary) => void;
}

export function useRooms(): UseRoomsValue {
  const [rooms, setRooms] = useState<RoomSummary[]>([]);
  // Counts loads in flight, so overlapping loads clear the flag only when the last one ends.
  const [pending, setPending] = useState(0);
  const { addToast } = useToast();
  const toastRef = useRef(addToast);
  toastRef.current = addToast;

  const loadRooms = useCallback(async (): Promise<RoomSummary[]> => {
    setPending((n) => n + 1);
    try {
      const answer = await invokeCommand<{ rooms?: unknown } | null>('list_rooms');
      const list = dedupeRooms(answer?.rooms);
      setRooms(list);
      return list;
    } catch (error) {
      toastRef.current(describeError(error).message || 'Failed to load rooms', 'error');
      return [];
    } finally {
      setPending((n) => n - 1);
    }
  }, []);

  const setZeziRoom = useCallback((room: RoomSummary) => setRooms([room]), []);

  return useMemo(() => {
    const ownedRooms = rooms.filter((r) => r.accessLevel === 'OWNER');
    const sharedRooms = rooms.filter((r) => r.accessLevel !== 'OWNER');
    return { rooms, ownedRooms, sharedRooms, loading: pending > 0, loadRooms, setZeziRoom };
  }, [rooms, pending, loadRooms, setZeziRoom]);
}
