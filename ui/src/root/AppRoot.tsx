// Chooses between the start-up splash, the sign-in screen and the main shell, and claims a launch
// link that was parked while nobody was signed in (before, during or after the restore). While
// such a link waits the splash stays up, so the shell never sees it; links that arrive once the
// shell is up are the shell's.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';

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
  const { restoring, sessionType, sessionLost, pendingIntent, consumeIntent, claimLanternwickLaunch } = useSession();
  const { addToast } = useToast();
  const [initialRoomId, setInitialRoomId] = useState('');
  const [initialFolder, setInitialFolder] = useState('');
  // Where the shell was; when the service drops an account's session, the same account signing in
  // again comes back to it.
  const place = useRef({ roomId: '', folder: '' });
  const notePlace = useCallback((roomId: string, folder: string) => {
    place.current = { roomId, folder };
  }, []);
  const [comeBack, setComeBack] = useState<{ email: string; roomId: string; folder: string } | null>(null);
  useEffect(() => {
    if (sessionLost?.sessionType === 'account') setComeBack({ email: sessionLost.email, ...place.current });
  }, [sessionLost]);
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
      setInitialFolder('');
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
        onAccountLogin={(email) => {
          const back = comeBack !== null && comeBack.email !== '' && comeBack.email.toLowerCase() === email.toLowerCase() ? comeBack : null;
          setComeBack(null);
          setInitialRoomId(back?.roomId ?? '');
          setInitialFolder(back?.folder ?? '');
          setSeedRoom(null);
          setSeedClaim(null);
        }}
        onZeziLogin={(room) => {
          setComeBack(null);
          setInitialFolder('');
          setSeedClaim(null);
          setSeedRoom(room);
          setInitialRoomId(room.id);
        }}
      />
    );
  } else {
    screen = (
      <MainShell
        initialRoomId={initialRoomId}
        initialFolder={initialFolder}
        seedRoom={seedRoom}
        seedLanternwickClaim={seedClaim}
        onPlace={notePlace}
      />
    );
  }
  return <main className="app-root">{screen}</main>;
}
