// The screen of a signed-in user: the room sidebar, the file browser or the launch panel, and the
// transfer drawer, with everything that joins them (room choice, downloads and their folder,
// uploads, launch links, deep links, the reload after uploads, retry and settings).
import { FolderOpen } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';

import { FileBrowser } from '../browser/FileBrowser';
import type { FileState } from '../browser/fileState';
import { commonFolderOfFiles } from '../browser/paths';
import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';

import {
  ConnectionSettingsModal,
  DownloadDialog,
  isRetryableTransfer,
  LaunchPanel,
  loadTransferSettings,
  saveTransferSettings,
  TransferDrawer,
  type TransferSettings,
  TransferSettingsModal,
  useFileBrowser,
  useRooms,
  useSession,
  useToast,
  useTransfers,
} from './deps';
import { cleanIds } from './ids';
import { claimFolder, claimRoom, downloadLabel, resolveLaunchMediaIds } from './launchFlow';
import { loadRecentDownloadDirs, rememberDownloadDir } from './recentDirs';
import { RoomSidebar } from './RoomSidebar';
import { downloadAllowed, findRoomBySlug, sessionCard, uploadAllowed } from './rooms';
import { browserLoadKey, downloadRequest, retryToastText } from './shellTexts';
import type { DownloadRequest, LaunchClaim, LaunchState, RoomRecord } from './types';
import { newlyCompletedUploads, UPLOAD_RELOAD_DELAY_MS } from './uploadReload';

export interface MainShellProps {
  initialRoomId?: string;
  seedRoom?: RoomRecord | null;
  seedLanternwickClaim?: LaunchClaim | null;
}

interface PendingNavigation {
  id: number;
  roomId: string;
  folderPath: string;
}

interface Intent {
  action?: string | null;
  slug?: string | null;
  server?: string | null;
  launchToken?: string | null;
  mediaIds?: string[] | null;
}

const LAUNCH_FAILED_TEXT = 'Failed to open Lanternwick download.';
const NO_FILES_MESSAGE = 'This link contains no downloadable files.';

export function MainShell({ initialRoomId = '', seedRoom = null, seedLanternwickClaim = null }: MainShellProps) {
  const session = useSession();
  const { addToast } = useToast();
  const roomsState = useRooms();
  const transfers = useTransfers();
  const fileState: FileState = useFileBrowser();

  const [selectedRoomId, setSelectedRoomId] = useState(initialRoomId || seedRoom?.id || '');
  const [recentDirs, setRecentDirs] = useState<string[]>(loadRecentDownloadDirs);
  const [defaultDir, setDefaultDir] = useState('');
  const [destination, setDestination] = useState(() => recentDirs[0] ?? '');
  const [request, setRequest] = useState<DownloadRequest | null>(null);
  const [picking, setPicking] = useState(false);
  const [starting, setStarting] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [saving, setSaving] = useState(false);
  const [roomSearch, setRoomSearch] = useState('');
  const [pendingMediaIds, setPendingMediaIds] = useState<string[]>([]);
  const [launch, setLaunch] = useState<LaunchState | null>(null);
  const [pendingNav, setPendingNav] = useState<PendingNavigation | null>(null);
  const [linkRoom, setLinkRoom] = useState<RoomRecord | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [connectionOpen, setConnectionOpen] = useState(false);
  const [settings, setSettings] = useState<TransferSettings>(loadTransferSettings);

  const isAccount = session.sessionType === 'account';
  const rooms: RoomRecord[] = isAccount
    ? roomsState.rooms
    : linkRoom
      ? [linkRoom]
      : seedRoom
        ? [seedRoom]
        : [];
  const selectedRoom = rooms.find((room) => room.id === selectedRoomId) ?? null;
  const canUpload = uploadAllowed(selectedRoom);
  const canDownload = downloadAllowed(selectedRoom);
  const launchShown = launch !== null && selectedRoom !== null && launch.roomId === selectedRoom.id;
  const launchJob = launchShown ? (transfers.jobs.find((job: { id: string }) => job.id === launch?.transferJobId) ?? null) : null;
  const retryableCount = transfers.queue.filter(isRetryableTransfer).length;
  const card = sessionCard(session.sessionType, session.email, session.sessionLabel);

  // Handlers that outlive a render (timers, intent listeners, async flows) read the newest state.
  const live = useRef({ rooms, selectedRoom, fileState, recentDirs, defaultDir, roomsState });
  live.current = { rooms, selectedRoom, fileState, recentDirs, defaultDir, roomsState };
  const navCounter = useRef(0);

  const selectRoom = useCallback((roomId: string) => {
    setLaunch((current) => (current && current.roomId === roomId ? current : null));
    setSelectedRoomId(roomId);
  }, []);

  const fillDestination = () =>
    setDestination((d) => d || live.current.recentDirs[0] || live.current.defaultDir || '');

  // ---- Start
  useEffect(() => {
    invokeCommand<unknown>('default_download_directory').then(
      (dir) => {
        if (typeof dir !== 'string' || dir.trim() === '') return;
        setDefaultDir(dir);
        setDestination((d) => d || dir);
      },
      () => undefined,
    );
    saveTransferSettings(loadTransferSettings()).then(setSettings, () => undefined);
  }, []);

  useEffect(() => {
    if (isAccount) void live.current.roomsState.loadRooms();
  }, [isAccount]);

  useEffect(() => {
    if (selectedRoomId !== '' || rooms.length === 0) return;
    setSelectedRoomId(rooms.some((r) => r.id === initialRoomId) ? initialRoomId : rooms[0].id);
  }, [selectedRoomId, rooms, initialRoomId]);

  // ---- Launch flow
  const openLaunchClaim = useCallback(
    async (claim: LaunchClaim) => {
      try {
        const room = claimRoom(claim);
        const folder = claimFolder(claim);
        const ids = cleanIds(claim.mediaIds);
        setLinkRoom(room);
        selectRoom(room.id);
        const base = claim.label || room.name;
        if (ids.length === 0 && folder === '' && !('folderPath' in claim)) {
          setLaunch(null);
          setPendingMediaIds([]);
          return;
        }
        setLaunch({
          roomId: room.id,
          folderPath: folder,
          mediaIds: ids,
          label: downloadLabel(base, Math.max(1, ids.length)),
          status: ids.length > 0 ? 'ready' : 'resolving',
          message: ids.length > 0 ? undefined : 'Preparing files…',
        });
        setPendingNav(null);
        setPendingMediaIds([]);
        fillDestination();
        const resolved = await resolveLaunchMediaIds(claim, room, folder);
        if (resolved.length === 0) {
          setLaunch((current) =>
            current && current.roomId === room.id
              ? { ...current, status: 'empty', mediaIds: [], message: NO_FILES_MESSAGE }
              : current,
          );
          addToast('This link contains no downloadable files', 'warning');
          return;
        }
        const label = downloadLabel(base, resolved.length);
        setLaunch({ mediaIds: resolved, label, roomId: room.id, folderPath: folder, status: 'ready' });
        setRequest({ mediaIds: resolved, label });
      } catch (error) {
        addToast(describeError(error).message || LAUNCH_FAILED_TEXT, 'error');
      }
    },
    [addToast, selectRoom],
  );

  const seedOpened = useRef(false);
  useEffect(() => {
    if (seedOpened.current || isAccount || !seedLanternwickClaim) return;
    seedOpened.current = true;
    void openLaunchClaim(seedLanternwickClaim);
  }, [isAccount, seedLanternwickClaim, openLaunchClaim]);

  // ---- Deep-link intents
  const handleIntent = async (intent: Intent) => {
    const action = (intent.action ?? '').toLowerCase();
    if (action === 'download' && intent.server && intent.launchToken) {
      try {
        const claim: LaunchClaim = await session.claimLanternwickLaunch(intent.server, intent.launchToken);
        await openLaunchClaim(claim);
      } catch (error) {
        addToast(describeError(error).message || LAUNCH_FAILED_TEXT, 'error');
      }
      return;
    }
    if (action !== 'room' && action !== 'review' && action !== 'download') return;
    const slug = intent.slug ?? '';
    if (slug === '') return;
    const room = findRoomBySlug(live.current.rooms, slug);
    if (!room) {
      addToast(`Deep link room "${slug}" is not available in this session.`, 'error');
      return;
    }
    selectRoom(room.id);
    setPendingMediaIds(cleanIds(intent.mediaIds));
  };
  const intentHandler = useRef(handleIntent);
  intentHandler.current = handleIntent;

  const { subscribeToIntent, consumeIntent, pendingIntent } = session;
  useEffect(() => {
    if (session.sessionType === 'none') return undefined;
    const off = subscribeToIntent((intent: Intent) => void intentHandler.current(intent));
    if (pendingIntent) {
      const intent = consumeIntent();
      if (intent) void intentHandler.current(intent as Intent);
    }
    return off;
  }, [session.sessionType, pendingIntent, subscribeToIntent, consumeIntent]);

  // ---- Loading the file browser by key
  const lastLoadKey = useRef('');
  // The files on show when the newest load was asked for: pending media ids wait until the
  // listing changes, so they are never judged against the previous room's files.
  const filesAtLoad = useRef<unknown>(null);
  useEffect(() => {
    if (!selectedRoom || launchShown) return;
    const nav = pendingNav && pendingNav.roomId === selectedRoom.id ? pendingNav : null;
    const folder = nav ? nav.folderPath : '';
    const key = browserLoadKey(selectedRoom.id, folder, nav ? nav.id : 0);
    if (key === lastLoadKey.current) return;
    lastLoadKey.current = key;
    filesAtLoad.current = live.current.fileState.files;
    void live.current.fileState.loadFiles(selectedRoom.id, folder);
  }, [selectedRoom, launchShown, pendingNav]);

  // ---- Pending media ids
  useEffect(() => {
    if (pendingMediaIds.length === 0 || fileState.loading || fileState.files === filesAtLoad.current) return;
    const visible = new Set(fileState.visibleFiles.map((f) => f.id));
    const found = pendingMediaIds.filter((id) => visible.has(id));
    if (found.length > 0) {
      fileState.selectRange(found, 'replace');
      setPendingMediaIds([]);
      return;
    }
    const folder = commonFolderOfFiles(pendingMediaIds, fileState.files);
    const roomId = live.current.selectedRoom?.id;
    if (folder !== '' && folder !== fileState.currentFolder && roomId) {
      navCounter.current += 1;
      setPendingNav({ id: navCounter.current, roomId, folderPath: folder });
    } else {
      setPendingMediaIds([]);
    }
    // Only the ids, the files and the loading flag decide.
  }, [pendingMediaIds, fileState.files, fileState.loading]);

  // ---- Reload after finished uploads
  const seenUploads = useRef(new Set<string>());
  const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (!selectedRoomId) return;
    const found = newlyCompletedUploads(transfers.jobs, selectedRoomId, seenUploads.current);
    if (found.length === 0) return;
    for (const id of found) seenUploads.current.add(id);
    if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
    reloadTimer.current = setTimeout(() => {
      reloadTimer.current = null;
      const { selectedRoom: room, fileState: state } = live.current;
      if (room) void state.loadFiles(room.id, state.currentFolder, { refresh: true });
    }, UPLOAD_RELOAD_DELAY_MS);
  }, [transfers.jobs, selectedRoomId]);
  useEffect(
    () => () => {
      if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
    },
    [],
  );

  // ---- Downloads
  const requestDownload = (mediaIds: string[], label: string) => {
    if (!selectedRoom) {
      addToast('Choose a room first.', 'warning');
      return;
    }
    if (!canDownload) {
      addToast('This room does not allow downloads for the current session.', 'warning');
      return;
    }
    const ids = cleanIds(mediaIds);
    if (ids.length === 0) {
      addToast('There are no downloadable files in that selection.', 'warning');
      return;
    }
    setRequest(downloadRequest(ids, label || 'Selected files'));
    fillDestination();
  };

  const remember = (folder: string) => setRecentDirs(rememberDownloadDir(live.current.recentDirs, folder));

  const startDownload = async () => {
    if (!request || !selectedRoom) return;
    if (destination.trim() === '') {
      addToast('Choose a download destination first.', 'warning');
      return;
    }
    setStarting(true);
    remember(destination);
    try {
      const result = await transfers.enqueueDownload(selectedRoom.id, request.mediaIds, destination, request.label);
      if (!result) return;
      const roomId = selectedRoom.id;
      setLaunch((current) =>
        current && current.roomId === roomId
          ? { ...current, status: 'queued', transferJobId: result.jobId, message: 'Added to Transfers.' }
          : current,
      );
      setRequest(null);
    } finally {
      setStarting(false);
    }
  };

  const chooseFolder = async () => {
    setPicking(true);
    try {
      const defaultPath = destination || recentDirs[0] || defaultDir || null;
      const chosen = await invokeCommand<unknown>('pick_download_directory', { defaultPath });
      if (typeof chosen === 'string' && chosen.trim() !== '') {
        setDestination(chosen);
        remember(chosen);
      }
    } catch (error) {
      addToast(describeError(error).message || 'Failed to pick download folder', 'error');
    } finally {
      setPicking(false);
    }
  };

  // ---- Uploads
  const requestUpload = (paths: string[]) => {
    if (!selectedRoom) {
      addToast('Choose a room first.', 'warning');
      return;
    }
    if (!canUpload) {
      addToast('Direct uploads are not available in this room', 'warning');
      return;
    }
    void transfers.enqueueUpload(selectedRoom.id, paths, fileState.currentFolder || null);
  };

  // ---- Retry and settings
  const retryFailed = async () => {
    setRetrying(true);
    try {
      const count = Number(await invokeCommand<unknown>('retry_all_failed'));
      if (count > 0) addToast(retryToastText(count), 'success');
      else addToast('No stopped transfers were waiting for retry.', 'info');
    } catch (error) {
      addToast(describeError(error).message || 'Retry failed', 'error');
    } finally {
      setRetrying(false);
    }
  };

  const saveSettings = async (next: TransferSettings) => {
    setSaving(true);
    try {
      setSettings(await saveTransferSettings(next));
      setSettingsOpen(false);
      addToast('Transfer settings saved', 'success');
    } catch (error) {
      addToast(describeError(error).message || 'Failed to save transfer settings', 'error');
    } finally {
      setSaving(false);
    }
  };

  const refreshAll = () => {
    if (isAccount) void roomsState.loadRooms();
    if (selectedRoom) void fileState.loadFiles(selectedRoom.id, fileState.currentFolder, { refresh: true });
  };

  let main;
  if (launchShown && launch) {
    main = (
      <LaunchPanel
        launch={launch}
        job={launchJob}
        destination={destination}
        onChooseDestination={() => setRequest({ mediaIds: launch.mediaIds, label: launch.label })}
      />
    );
  } else if (selectedRoom) {
    main = (
      <FileBrowser
        roomId={selectedRoom.id}
        fileState={fileState}
        canUpload={canUpload}
        canDownload={canDownload}
        onDownload={requestDownload}
        onUpload={requestUpload}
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
      <RoomSidebar
        rooms={rooms}
        loading={isAccount && roomsState.loading}
        selectedRoomId={selectedRoomId}
        search={roomSearch}
        onSearch={setRoomSearch}
        onSelectRoom={selectRoom}
        onRefresh={refreshAll}
        onOpenSettings={() => setSettingsOpen(true)}
        sessionTitle={card.title}
        sessionKind={card.kind}
        onSignOut={() => void session.logout()}
      />
      <main className="main-area">
        {main}
        <TransferDrawer
          transferState={transfers}
          retryableCount={retryableCount}
          retryingFailed={retrying}
          onRetryFailed={() => void retryFailed()}
        />
      </main>
      <TransferSettingsModal
        open={settingsOpen}
        settings={settings}
        saving={saving}
        onClose={() => setSettingsOpen(false)}
        onSave={(next: TransferSettings) => void saveSettings(next)}
        onOpenConnectionSettings={() => {
          setSettingsOpen(false);
          setConnectionOpen(true);
        }}
      />
      <ConnectionSettingsModal
        open={connectionOpen}
        onClose={() => setConnectionOpen(false)}
        onApplied={() => void session.logout()}
      />
      <DownloadDialog
        request={request}
        destination={destination}
        recentDirs={recentDirs}
        picking={picking}
        starting={starting}
        onCancel={() => setRequest(null)}
        onChangeDestination={setDestination}
        onChooseDestination={() => void chooseFolder()}
        onSelectRecent={setDestination}
        onStart={() => void startDownload()}
      />
    </div>
  );
}
