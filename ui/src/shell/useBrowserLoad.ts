// Loading the file browser for the selected room: the root, or the folder of a pending
// navigation, once per change of room, launch panel or navigation (the load key). The browser
// asks for a new room's root itself as well; the file-browser state joins the two identical
// loads into one call. Then the pending media ids: selected when they are on show, else the
// folder that holds them is navigated to.
import { useEffect, useRef } from 'react';

import type { RoomSummary } from '../bridge/contract';
import type { FileBrowserState } from '../files/useFileBrowser';
import { commonFolderOfFiles } from '../browser/paths';
import { commandRoomId } from './ids';
import { browserLoadKey } from './shellTexts';
import type { PendingSelection } from './usePendingSelection';

export function useBrowserLoad(
  selectedRoom: RoomSummary | null,
  launchShown: boolean,
  fileState: FileBrowserState,
  pending: PendingSelection,
): void {
  const live = useRef({ fileState, selectedRoom });
  live.current = { fileState, selectedRoom };

  const lastLoadKey = useRef('');
  // The files on show when the newest load was asked for: pending media ids wait until the
  // listing changes, so they are never judged against the previous room's files.
  const filesAtLoad = useRef<unknown>(null);
  const { navigation } = pending;
  useEffect(() => {
    if (!selectedRoom || launchShown) return;
    const nav = navigation && navigation.roomId === selectedRoom.id ? navigation : null;
    const folder = nav ? nav.folderPath : '';
    const key = browserLoadKey(selectedRoom.id, folder, nav ? nav.id : 0);
    if (key === lastLoadKey.current) return;
    lastLoadKey.current = key;
    filesAtLoad.current = live.current.fileState.files;
    void live.current.fileState.loadFiles(commandRoomId(selectedRoom), folder);
  }, [selectedRoom, launchShown, navigation]);

  const { mediaIds, setMediaIds, navigate } = pending;
  useEffect(() => {
    const state = live.current.fileState;
    if (mediaIds.length === 0 || state.loading || state.files === filesAtLoad.current) return;
    const visible = new Set(state.visibleFiles.map((f) => f.id));
    const found = mediaIds.filter((id) => visible.has(id));
    if (found.length > 0) {
      state.selectRange(found, 'replace');
      setMediaIds([]);
      return;
    }
    const folder = commonFolderOfFiles(mediaIds, state.files);
    const roomId = live.current.selectedRoom?.id;
    if (folder !== '' && folder !== state.currentFolder && roomId) navigate(roomId, folder);
    else setMediaIds([]);
    // Only the ids, the files and the loading flag decide.
  }, [mediaIds, fileState.files, fileState.loading, setMediaIds, navigate]);
}
