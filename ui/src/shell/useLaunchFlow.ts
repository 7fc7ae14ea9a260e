// The launch-link download flow: a claim (the seed claim of a link session, or one from a deep
// link) becomes the link room and a launch state, its media ids are resolved, and the download
// dialog opens for them. While the launch state belongs to the selected room, the launch panel
// stands in place of the file browser. Only the newest claim opened acts on what its files answer.
import { useCallback, useEffect, useRef, useState } from 'react';

import type { LanternwickClaim, RoomSummary } from '../bridge/contract';
import { describeError } from '../services/errors';
import { useToast } from './deps';
import { cleanIds } from './ids';
import { claimFolder, claimRoom, downloadLabel, resolveLaunchMediaIds } from './launchFlow';
import type { DownloadRequest, LaunchState } from './types';
import type { PendingSelection } from './usePendingSelection';

export const LAUNCH_FAILED_TEXT = 'Failed to open Lanternwick download.';
const NO_FILES_MESSAGE = 'This link contains no downloadable files.';

export interface LaunchFlowNeeds {
  isAccount: boolean;
  seedClaim: LanternwickClaim | null;
  setLinkRoom: (room: RoomSummary) => void;
  select: (roomId: string) => void;
  pending: PendingSelection;
  fillDestination: () => void;
  openRequest: (request: DownloadRequest) => void;
}

export interface LaunchFlow {
  launch: LaunchState | null;
  openLaunchClaim: (claim: LanternwickClaim) => Promise<void>;
  // Selecting a room drops the launch state unless it belongs to that room.
  keepOnlyFor: (roomId: string) => void;
  markQueued: (roomId: string, jobId: string | null) => void;
}

export function useLaunchFlow({ isAccount, seedClaim, setLinkRoom, select, pending, fillDestination, openRequest }: LaunchFlowNeeds): LaunchFlow {
  const { addToast } = useToast();
  const [launch, setLaunch] = useState<LaunchState | null>(null);
  const { clear: clearPending, setMediaIds } = pending;

  const keepOnlyFor = useCallback((roomId: string) => {
    setLaunch((current) => (current && current.roomId === roomId ? current : null));
  }, []);

  // The number of the newest claim opened: a claim whose files answer after a newer claim has
  // opened (its session is gone) changes nothing and tells nothing.
  const newestClaim = useRef(0);

  const openLaunchClaim = useCallback(
    async (claim: LanternwickClaim) => {
      const room = claimRoom(claim);
      newestClaim.current += 1;
      const opened = newestClaim.current;
      const superseded = () => opened !== newestClaim.current;
      try {
        const folder = claimFolder(claim);
        const ids = cleanIds(claim.mediaIds);
        setLinkRoom(room);
        keepOnlyFor(room.id);
        select(room.id);
        const base = claim.label || room.name;
        if (ids.length === 0 && folder === '' && !('folderPath' in claim)) {
          setLaunch(null);
          setMediaIds([]);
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
        clearPending();
        fillDestination();
        const resolved = await resolveLaunchMediaIds(claim, room, folder);
        if (superseded()) return;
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
        openRequest({ mediaIds: resolved, label, room });
      } catch (error) {
        if (superseded()) return;
        const message = describeError(error).message || LAUNCH_FAILED_TEXT;
        addToast(message, 'error');
        // The panel ends on the failure rather than waiting for files that will not come.
        setLaunch((current) =>
          current && current.roomId === room.id && current.status !== 'queued' ? { ...current, status: 'failed', message } : current,
        );
      }
    },
    [addToast, setLinkRoom, keepOnlyFor, select, setMediaIds, clearPending, fillDestination, openRequest],
  );

  const seedOpened = useRef(false);
  useEffect(() => {
    if (seedOpened.current || isAccount || !seedClaim) return;
    seedOpened.current = true;
    void openLaunchClaim(seedClaim);
  }, [isAccount, seedClaim, openLaunchClaim]);

  const markQueued = useCallback((roomId: string, jobId: string | null) => {
    setLaunch((current) =>
      current && current.roomId === roomId
        ? { ...current, status: 'queued', transferJobId: jobId, message: 'Added to Transfers.' }
        : current,
    );
  }, []);

  return { launch, openLaunchClaim, keepOnlyFor, markQueued };
}
