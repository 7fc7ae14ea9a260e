// Upload requests from the file browser, and the reload of the shown folder once uploads into
// the selected room finish: each finished upload the shell has not seen restarts one 500 ms
// timer, so a run of finishing uploads reloads the folder once. The reload is a refresh, which
// keeps the user's search text and selection (and drops the room's other cached listings). An
// upload into another room drops that room's cached listings at once.
import { useEffect, useRef } from 'react';

import type { RoomSummary } from '../bridge/contract';
import type { FileBrowserState } from '../files/useFileBrowser';
import type { TransferControls } from '../transfers/useTransfers';
import type { TransferJobGroup } from '../transfers/types';
import { useToast } from './deps';
import { commandRoomId } from './ids';
import { newlyCompletedUploads, UPLOAD_RELOAD_DELAY_MS } from './uploadReload';
import { useStableCallback } from './useStableCallback';

export interface Uploads {
  requestUpload: (paths: string[]) => void;
  // To be called with the jobs shown after each change of the queue.
  jobsShown: (jobs: readonly TransferJobGroup[]) => void;
}

export function useUploads(
  selectedRoomId: string,
  selectedRoom: RoomSummary | null,
  canUpload: boolean,
  fileState: FileBrowserState,
  transfers: Pick<TransferControls, 'store' | 'enqueueUpload'>,
): Uploads {
  const { addToast } = useToast();
  const live = useRef({ selectedRoom, fileState });
  live.current = { selectedRoom, fileState };

  const seenUploads = useRef(new Set<string>());
  const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { store, enqueueUpload } = transfers;
  // Looks at the jobs the drawer shows, after each render of a change (the shell does not render
  // for the queue), and at the store's jobs when the room changes.
  const jobsShown = useStableCallback((jobs: readonly TransferJobGroup[]) => {
    if (!selectedRoomId) return;
    const uploadRoom = live.current.selectedRoom ? commandRoomId(live.current.selectedRoom) : selectedRoomId;
    const found = newlyCompletedUploads(jobs, seenUploads.current);
    let shown = false;
    for (const { id, roomId } of found) {
      seenUploads.current.add(id);
      if (roomId === '' || roomId === uploadRoom) shown = true;
      else live.current.fileState.forgetRoom(roomId);
    }
    if (!shown) return;
    if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
    reloadTimer.current = setTimeout(() => {
      reloadTimer.current = null;
      const { selectedRoom: room, fileState: state } = live.current;
      if (room) void state.loadFiles(commandRoomId(room), state.currentFolder, { refresh: true });
    }, UPLOAD_RELOAD_DELAY_MS);
  });
  useEffect(() => jobsShown(store.view().jobs), [store, selectedRoomId, jobsShown]);
  useEffect(
    () => () => {
      if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
    },
    [],
  );

  const requestUpload = useStableCallback((paths: string[]) => {
    if (!selectedRoom) {
      addToast('Choose a room first.', 'warning');
      return;
    }
    if (!canUpload) {
      addToast('Direct uploads are not available in this room', 'warning');
      return;
    }
    void enqueueUpload(commandRoomId(selectedRoom), paths, fileState.currentFolder || null);
  });
  return { requestUpload, jobsShown };
}
