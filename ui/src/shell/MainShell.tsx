// The screen of a signed-in user: the room sidebar, the file browser or the launch panel, and the
// transfer drawer. Each concern that joins them lives in its own hook: room choice
// (useRoomChoice), loading the browser (useBrowserLoad), downloads (useDownloads), the launch
// flow (useLaunchFlow), deep links (useDeepLinks), uploads and the reload after them
// (useUploads), settings and retry (useShellSettings).
//
// The file browser is memoised and everything it is handed keeps its identity while only the
// transfers or the toasts change, so a queue poll or a toast does not re-render it.
import { FolderOpen, WifiOff } from 'lucide-react';
import { memo, useCallback, useEffect, useState } from 'react';

import { FileBrowser } from '../browser/FileBrowser';
import type { LanternwickClaim, RoomSummary } from '../bridge/contract';
import {
  ConnectionSettingsModal,
  DownloadDialog,
  type TransferSettings,
  TransferSettingsModal,
  useFileBrowser,
  useSession,
  useTransferControls,
} from './deps';
import { commandRoomId } from './ids';
import { RoomSidebar } from './RoomSidebar';
import { ShellLaunchPanel, ShellTransferDrawer, ShellUploadWatch } from './ShellTransfers';
import { downloadAllowed, sessionCard, uploadAllowed } from './rooms';
import { useBrowserLoad } from './useBrowserLoad';
import { useDeepLinks } from './useDeepLinks';
import { useStableCallback } from './useStableCallback';
import { useDownloads } from './useDownloads';
import { useLaunchFlow } from './useLaunchFlow';
import { useOffline } from './useNetworkStatus';
import { OFFLINE_TEXT } from './shellTexts';
import { usePendingSelection } from './usePendingSelection';
import { useRoomChoice } from './useRoomChoice';
import { useShellSettings } from './useShellSettings';
import { useUploads } from './useUploads';

import './shell.css';

export interface MainShellProps {
  initialRoomId?: string;
  // A folder of the initial room to open at once (where the user was when the session dropped).
  initialFolder?: string;
  // Told the room and folder on show whenever they change.
  onPlace?: (roomId: string, folder: string) => void;
  seedRoom?: RoomSummary | null;
  seedLanternwickClaim?: LanternwickClaim | null;
}

const ShownFileBrowser = memo(FileBrowser);
// The shell renders for a poll that changes its own state (the rooms, a launch, a dialog): the
// room list renders only when its own props change.
const ShownRoomSidebar = memo(RoomSidebar);

export function MainShell({
  initialRoomId = '',
  initialFolder = '',
  seedRoom = null,
  seedLanternwickClaim = null,
  onPlace,
}: MainShellProps) {
  const session = useSession();
  const isAccount = session.sessionType === 'account';
  // The controls only: the queue itself is read by the parts that show it (ShellTransfers.tsx).
  const transfers = useTransferControls();
  const fileState = useFileBrowser();
  const choice = useRoomChoice(isAccount, initialRoomId, seedRoom);
  const { selectedRoom } = choice;
  const canUpload = uploadAllowed(selectedRoom);
  const canDownload = downloadAllowed(selectedRoom);
  const pending = usePendingSelection();
  const downloads = useDownloads(selectedRoom, canDownload, transfers.enqueueDownload);
  const settings = useShellSettings(transfers);
  const flow = useLaunchFlow({
    isAccount,
    seedClaim: seedLanternwickClaim,
    setLinkRoom: choice.setLinkRoom,
    select: choice.select,
    pending,
    fillDestination: downloads.fillDestination,
    openRequest: downloads.openRequest,
  });
  const { keepOnlyFor } = flow;
  const { select } = choice;
  const selectRoom = useCallback(
    (roomId: string) => {
      keepOnlyFor(roomId);
      select(roomId);
    },
    [keepOnlyFor, select],
  );
  useDeepLinks({
    rooms: choice.rooms,
    roomsReady: choice.roomsReady,
    selectRoom,
    setPendingMediaIds: pending.setMediaIds,
    openLaunchClaim: flow.openLaunchClaim,
  });

  const { navigate } = pending;
  useEffect(() => {
    if (initialRoomId !== '' && initialFolder !== '') navigate(initialRoomId, initialFolder);
    // Once, at the start: the folder belongs to the room the shell starts with.
  }, []);
  const { currentFolder } = fileState;
  const shownRoomId = choice.selectedRoomId;
  useEffect(() => onPlace?.(shownRoomId, currentFolder), [onPlace, shownRoomId, currentFolder]);

  const { launch } = flow;
  const launchShown = launch !== null && selectedRoom !== null && launch.roomId === selectedRoom.id;
  useBrowserLoad(selectedRoom, launchShown, fileState, pending);
  const uploads = useUploads(choice.selectedRoomId, selectedRoom, canUpload, fileState, transfers);

  const offline = useOffline();
  const [roomSearch, setRoomSearch] = useState('');
  const card = sessionCard(session.sessionType, session.email, session.sessionLabel);

  const refreshAll = useStableCallback(() => {
    choice.reloadRooms();
    if (selectedRoom) void fileState.loadFiles(commandRoomId(selectedRoom), fileState.currentFolder, { refresh: true });
  });
  const openSettings = useStableCallback(() => settings.setSettingsOpen(true));
  const signOut = useStableCallback(() => void session.logout());

  let main;
  if (launchShown && launch && selectedRoom) {
    main = (
      <ShellLaunchPanel
        transfers={transfers}
        launch={launch}
        destination={downloads.destination}
        onChooseDestination={() => downloads.openRequest({ mediaIds: launch.mediaIds, label: launch.label, room: selectedRoom })}
      />
    );
  } else if (selectedRoom) {
    main = (
      <ShownFileBrowser
        roomId={commandRoomId(selectedRoom)}
        fileState={fileState}
        canUpload={canUpload}
        canDownload={canDownload}
        onDownload={downloads.requestDownload}
        onUpload={uploads.requestUpload}
      />
    );
  } else {
    main = (
      <div className="main-empty">
        <FolderOpen size={36} aria-hidden="true" />
        <p>Choose a room to browse media.</p>
      </div>
    );
  }

  return (
    <div className="main-shell">
      <ShownRoomSidebar
        rooms={choice.rooms}
        loading={choice.loading}
        loadError={choice.loadError}
        selectedRoomId={choice.selectedRoomId}
        search={roomSearch}
        onSearch={setRoomSearch}
        onSelectRoom={selectRoom}
        onRefresh={refreshAll}
        onOpenSettings={openSettings}
        sessionTitle={card.title}
        sessionKind={card.kind}
        onSignOut={signOut}
      />
      <main className={offline ? 'main-area main-area-offline' : 'main-area'}>
        {offline ? (
          <p className="notice-warning network-offline" role="status">
            <WifiOff size={15} aria-hidden="true" />
            {OFFLINE_TEXT}
          </p>
        ) : null}
        {main}
        <ShellTransferDrawer transfers={transfers} retryingFailed={settings.retrying} onRetryFailed={settings.retryFailed} />
        <ShellUploadWatch transfers={transfers} onJobsShown={uploads.jobsShown} />
      </main>
      <TransferSettingsModal
        open={settings.settingsOpen}
        settings={settings.settings}
        saving={settings.saving}
        onClose={() => settings.setSettingsOpen(false)}
        onSave={(next: TransferSettings) => void settings.saveSettings(next)}
        onOpenConnectionSettings={() => {
          settings.setSettingsOpen(false);
          settings.setConnectionOpen(true);
        }}
      />
      <ConnectionSettingsModal
        open={settings.connectionOpen}
        onClose={() => settings.setConnectionOpen(false)}
        onApplied={() => void session.logout()}
      />
      <DownloadDialog
        request={downloads.request}
        destination={downloads.destination}
        recentDirs={downloads.recentDirs}
        picking={downloads.picking}
        starting={downloads.starting}
        onCancel={downloads.closeRequest}
        onChangeDestination={downloads.setDestination}
        onChooseDestination={() => void downloads.chooseFolder()}
        onSelectRecent={downloads.setDestination}
        onStart={() => void downloads.startDownload(flow.markQueued)}
      />
    </div>
  );
}
