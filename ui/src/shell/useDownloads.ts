// Download requests and their destination: the request the download dialog shows, the folder
// it downloads to (the default folder, the recent ones, a picked one) and starting it.
import { useCallback, useEffect, useRef, useState } from 'react';

import type { RoomSummary } from '../bridge/contract';
import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import type { UseTransfersValue } from '../transfers/useTransfers';
import { useToast } from './deps';
import { cleanIds, commandRoomId } from './ids';
import { loadRecentDownloadDirs, rememberDownloadDir } from './recentDirs';
import { downloadRequest } from './shellTexts';
import type { DownloadRequest } from './types';
import { useStableCallback } from './useStableCallback';

export interface Downloads {
  request: DownloadRequest | null;
  destination: string;
  recentDirs: string[];
  picking: boolean;
  starting: boolean;
  setDestination: (dir: string) => void;
  // Opens the dialog for these ids as they are (the launch flow's final ids).
  openRequest: (request: DownloadRequest) => void;
  closeRequest: () => void;
  // The file browser's request: checked against the room, cleaned and labelled.
  requestDownload: (mediaIds: string[], label: string) => void;
  // An empty destination becomes the first recent folder, else the default folder.
  fillDestination: () => void;
  chooseFolder: () => Promise<void>;
  // Queues the request from its own room; `onQueued` hears that room and the job of a queued
  // download.
  startDownload: (onQueued: (roomId: string, jobId: string | null) => void) => Promise<void>;
}

export function useDownloads(
  selectedRoom: RoomSummary | null,
  canDownload: boolean,
  enqueueDownload: UseTransfersValue['enqueueDownload'],
): Downloads {
  const { addToast } = useToast();
  const [recentDirs, setRecentDirs] = useState<string[]>(loadRecentDownloadDirs);
  const [defaultDir, setDefaultDir] = useState('');
  const [destination, setDestination] = useState(() => recentDirs[0] ?? '');
  const [request, setRequest] = useState<DownloadRequest | null>(null);
  const [picking, setPicking] = useState(false);
  const [starting, setStarting] = useState(false);
  const live = useRef({ recentDirs, defaultDir });
  live.current = { recentDirs, defaultDir };

  useEffect(() => {
    invokeCommand<unknown>('default_download_directory').then(
      (dir) => {
        if (typeof dir !== 'string' || dir.trim() === '') return;
        setDefaultDir(dir);
        setDestination((d) => d || dir);
      },
      () => undefined,
    );
  }, []);

  const fillDestination = useCallback(
    () => setDestination((d) => d || live.current.recentDirs[0] || live.current.defaultDir || ''),
    [],
  );
  const remember = (folder: string) => setRecentDirs(rememberDownloadDir(live.current.recentDirs, folder));

  const requestDownload = useStableCallback((mediaIds: string[], label: string) => {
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
    setRequest({ ...downloadRequest(ids, label || 'Selected files'), room: selectedRoom });
    fillDestination();
  });

  const startDownload = async (onQueued: (roomId: string, jobId: string | null) => void) => {
    if (!request) return;
    const { room } = request;
    if (destination.trim() === '') {
      addToast('Choose a download destination first.', 'warning');
      return;
    }
    setStarting(true);
    remember(destination);
    try {
      const result = await enqueueDownload(commandRoomId(room), request.mediaIds, destination, request.label);
      if (!result) return;
      onQueued(room.id, result.jobId);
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

  const closeRequest = useCallback(() => setRequest(null), []);

  return {
    request,
    destination,
    recentDirs,
    picking,
    starting,
    setDestination,
    openRequest: setRequest,
    closeRequest,
    requestDownload,
    fillDestination,
    chooseFolder,
    startDownload,
  };
}
