// Deep-link intents while a session exists: a launch link is claimed and opened by the launch
// flow; a room link selects its room and makes its media ids pending. In an account session the
// rooms come from list_rooms, so a room link that arrives before the first load has ended (one
// that started the application, or arrived during sign-in) waits for it instead of being judged
// against an empty list.
import { useEffect, useRef } from 'react';

import type { LanternwickClaim, RoomSummary } from '../bridge/contract';
import { describeError } from '../services/errors';
import type { DeepLinkIntent } from '../session/intents';
import { useSession, useToast } from './deps';
import { cleanIds } from './ids';
import { findRoomBySlug } from './rooms';
import { LAUNCH_FAILED_TEXT } from './useLaunchFlow';

export interface DeepLinkNeeds {
  rooms: RoomSummary[];
  roomsReady: boolean;
  selectRoom: (roomId: string) => void;
  setPendingMediaIds: (ids: string[]) => void;
  openLaunchClaim: (claim: LanternwickClaim) => Promise<void>;
}

type Intent = Pick<DeepLinkIntent, 'action' | 'slug' | 'server' | 'launchToken' | 'mediaIds'>;

export function useDeepLinks({ rooms, roomsReady, selectRoom, setPendingMediaIds, openLaunchClaim }: DeepLinkNeeds): void {
  const session = useSession();
  const { addToast } = useToast();
  // The newest room link that arrived before the room list was known.
  const waiting = useRef<Intent | null>(null);

  const openRoomLink = (intent: Intent) => {
    const slug = intent.slug ?? '';
    const room = findRoomBySlug(rooms, slug);
    if (!room) {
      addToast(`Deep link room "${slug}" is not available in this session.`, 'error');
      return;
    }
    selectRoom(room.id);
    setPendingMediaIds(cleanIds(intent.mediaIds));
  };

  const handleIntent = async (intent: Intent) => {
    const action = (intent.action ?? '').toLowerCase();
    if (action === 'download' && intent.server && intent.launchToken) {
      try {
        const claim = await session.claimLanternwickLaunch(intent.server, intent.launchToken);
        await openLaunchClaim(claim);
      } catch (error) {
        addToast(describeError(error).message || LAUNCH_FAILED_TEXT, 'error');
      }
      return;
    }
    if (action !== 'room' && action !== 'review' && action !== 'download') return;
    if ((intent.slug ?? '') === '') return;
    if (!roomsReady) {
      waiting.current = intent;
      return;
    }
    openRoomLink(intent);
  };
  const handler = useRef(handleIntent);
  handler.current = handleIntent;
  const roomLink = useRef(openRoomLink);
  roomLink.current = openRoomLink;

  useEffect(() => {
    if (!roomsReady || waiting.current === null) return;
    const intent = waiting.current;
    waiting.current = null;
    roomLink.current(intent);
  }, [roomsReady]);

  const { sessionType, subscribeToIntent, consumeIntent, pendingIntent } = session;
  useEffect(() => {
    if (sessionType === 'none') return undefined;
    const off = subscribeToIntent((intent) => void handler.current(intent));
    if (pendingIntent) {
      const intent = consumeIntent();
      if (intent) void handler.current(intent);
    }
    return off;
  }, [sessionType, pendingIntent, subscribeToIntent, consumeIntent]);
}
