// Which rooms the shell offers and which one is selected: an account session's rooms from
// list_rooms, a link session's one room (the link room of an opened claim, else the seed room).
// Once the list is known and nothing is selected, the initial room (when listed) or the first one
// is selected. `roomsReady` tells whether the list is known: an account's first load has ended.
import { useCallback, useEffect, useMemo, useState } from 'react';

import type { RoomSummary } from '../bridge/contract';
import { useRooms } from './deps';

export interface RoomChoice {
  rooms: RoomSummary[];
  roomsReady: boolean;
  loading: boolean;
  // Why the account's room list could not be loaded, else null.
  loadError: string | null;
  selectedRoomId: string;
  selectedRoom: RoomSummary | null;
  // Selects a room; the launch flow's link room joins the list first (setLinkRoom).
  select: (roomId: string) => void;
  setLinkRoom: (room: RoomSummary) => void;
  reloadRooms: () => void;
}

export function useRoomChoice(isAccount: boolean, initialRoomId: string, seedRoom: RoomSummary | null): RoomChoice {
  const roomsState = useRooms();
  const { loadRooms } = roomsState;
  const [selectedRoomId, setSelectedRoomId] = useState(initialRoomId || seedRoom?.id || '');
  const [linkRoom, setLinkRoom] = useState<RoomSummary | null>(null);

  const accountRooms = roomsState.rooms;
  const rooms = useMemo<RoomSummary[]>(
    () => (isAccount ? accountRooms : linkRoom ? [linkRoom] : seedRoom ? [seedRoom] : []),
    [isAccount, accountRooms, linkRoom, seedRoom],
  );
  const selectedRoom = rooms.find((room) => room.id === selectedRoomId) ?? null;

  useEffect(() => {
    if (isAccount) void loadRooms();
  }, [isAccount, loadRooms]);

  // Functional, so a room chosen in the same pass (a waiting room link) is not overridden.
  useEffect(() => {
    if (selectedRoomId !== '' || rooms.length === 0) return;
    const pick = rooms.some((r) => r.id === initialRoomId) ? initialRoomId : rooms[0].id;
    setSelectedRoomId((current) => (current !== '' ? current : pick));
  }, [selectedRoomId, rooms, initialRoomId]);

  const reloadRooms = useCallback(() => {
    if (isAccount) void loadRooms();
  }, [isAccount, loadRooms]);

  return {
    rooms,
    roomsReady: !isAccount || roomsState.loaded,
    loading: isAccount && roomsState.loading,
    loadError: isAccount ? roomsState.loadError : null,
    selectedRoomId,
    selectedRoom,
    select: setSelectedRoomId,
    setLinkRoom,
    reloadRooms,
  };
}
