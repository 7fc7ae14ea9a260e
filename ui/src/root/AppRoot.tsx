// Chooses between the start-up splash, the sign-in screen and the main shell, and claims a launch
// link that was parked while nobody was signed in (before, during or after the restore). While
// such a link waits the splash stays up, so the shell never sees it; links that arrive once the
// shell is up are the shell's.
import { useEffect, useState, type ReactNode } from 'react';

import { describeError } from '../services/errors';
import type { LanternwickClaim, RoomSummary } from '../bridge/contract';
import { isClaimableDownload } from '../session/intents';
import { useSession } from '../session/SessionContext';
import { MainShell } from '../shell/MainShell';
import { LoginScreen } from '../signin/LoginScreen';
import { launchRoomRecord } from '../signin/roomRecords';
import { useToast } from '../toast';

import './root.css';

export function AppRoot() {
  const { restoring, sessionType, pendingIntent, consumeIntent, claimLanternwickLaunch } = useSession();
  const { addToast } = useToast();
  const [initialRoomId, setInitialRoomId] = useState('');
  const [seedRoom, setSeedRoom] = useState<RoomSummary | null>(null);
  const [seedClaim, setSeedClaim] = useState<LanternwickClaim | null>(null);
  const [claiming, setClaiming] = useState(false);
  // Set once the shell has been shown for this session: from then on it takes the intents.
  const [shellUp, setShellUp] = useState(false);

  const showShell = !restoring && !claiming && sessionType !== 'none';
  const claimWaiting = !shellUp && isClaimableDownload(pendingIntent);

  useEffect(() => {
    if (sessionType === 'none' && !claiming) {
      setInitialRoomId('');
      setSeedRoom(null);
      setSeedClaim(null);
      setShellUp(false);
    }
  }, [sessionType, claiming]);

  useEffect(() => {
    if (showShell && !claimWaiting) setShellUp(true);
  }, [showShell, claimWaiting]);

  useEffect(() => {
    if (restoring || claiming || !claimWaiting) return;
    const intent = consumeIntent();
    if (!isClaimableDownload(intent)) return;
    setClaiming(true);
    claimLanternwickLaunch(intent.server, intent.launchToken)
      .then((claim) => {
        const room = launchRoomRecord(claim);
        setSeedRoom(room);
        setInitialRoomId(room.id);
        setSeedClaim(claim);
      })
      .catch((failure: unknown) => {
        addToast(describeError(failure).message || 'Failed to open Lanternwick download.', 'error');
      })
      .finally(() => setClaiming(false));
  }, [restoring, claiming, claimWaiting, consumeIntent, claimLanternwickLaunch, addToast]);

  let screen: ReactNode;
  if (restoring || claiming || claimWaiting) {
    screen = (
      <div className="session-restore-splash">
        <div className="session-restore-spinner" role="status" aria-label="Loading" />
      </div>
    );
  } else if (sessionType === 'none') {
    screen = (
      <LoginScreen
        onAccountLogin={() => {
          setInitialRoomId('');
          setSeedRoom(null);
          setSeedClaim(null);
        }}
        onZeziLogin={(room) => {
          setSeedClaim(null);
          setSeedRoom(room);
          setInitialRoomId(room.id);
        }}
      />
    );
  } else {
    screen = <MainShell initialRoomId={initialRoomId} seedRoom={seedRoom} seedLanternwickClaim={seedClaim} />;
  }
  return <main className="app-root">{screen}</main>;
}
