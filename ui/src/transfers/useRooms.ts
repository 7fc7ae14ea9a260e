// useRooms: the rooms of the session.
//
// Returns {rooms, ownedRooms, sharedRooms, loading, loaded, loadError, loadRooms, setZeziRoom}:
// - rooms: RoomSummary[] as last loaded; ownedRooms: accessLevel "OWNER"; sharedRooms: the rest.
// - loading: true while the newest load runs. loaded: true once a load has ended as the newest
//   (with an answer or a failure), so callers can tell "no rooms yet" from "no rooms".
// - loadError: the message of the newest load when it failed, null once one succeeds, so a room
//   list left empty by a failure is not read as "no rooms".
// - loadRooms() → Promise<RoomSummary[]>: list_rooms, de-duplicated. On failure it toasts, answers
//   [] and keeps the previous rooms.
// - setZeziRoom(room): the list becomes that one room (a share-link session).
// Loads may overlap: each one takes a number, and only the newest applies its answer, shows its
// failure and clears `loading`; an older answer that lands last is dropped (it still answers its
// own caller). Needs a ToastProvider above it.
import { useCallback, useMemo, useRef, useState } from 'react';

import type { RoomSummary } from '../bridge/contract';
import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import { dedupeRooms } from './rooms';
import { useToast } from '../toast';

export type { RoomSummary };

export interface UseRoomsValue {
  rooms: RoomSummary[];
  ownedRooms: RoomSummary[];
  sharedRooms: RoomSummary[];
  loading: boolean;
  loaded: boolean;
  loadError: string | null;
  loadRooms: () => Promise<RoomSummary[]>;
  setZeziRoom: (room: RoomSummary) => void;
}

export function useRooms(): UseRoomsValue {
  const [rooms, setRooms] = useState<RoomSummary[]>([]);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const loadCounter = useRef(0);
  const { addToast } = useToast();

  const loadRooms = useCallback(async (): Promise<RoomSummary[]> => {
    loadCounter.current += 1;
    const load = loadCounter.current;
    setLoading(true);
    try {
      const answer = await invokeCommand<{ rooms?: unknown } | null>('list_rooms');
      const list = dedupeRooms(answer?.rooms);
      if (load === loadCounter.current) {
        setRooms(list);
        setLoadError(null);
      }
      return list;
    } catch (error) {
      if (load === loadCounter.current) {
        const message = describeError(error).message || 'Failed to load rooms';
        addToast(message, 'error');
        setLoadError(message);
      }
      return [];
    } finally {
      if (load === loadCounter.current) {
        setLoading(false);
        setLoaded(true);
      }
    }
  }, [addToast]);

  const setZeziRoom = useCallback((room: RoomSummary) => setRooms([room]), []);

  return useMemo(() => {
    const ownedRooms = rooms.filter((r) => r.accessLevel === 'OWNER');
    const sharedRooms = rooms.filter((r) => r.accessLevel !== 'OWNER');
    return { rooms, ownedRooms, sharedRooms, loading, loaded, loadError, loadRooms, setZeziRoom };
  }, [rooms, loading, loaded, loadError, loadRooms, setZeziRoom]);
}
