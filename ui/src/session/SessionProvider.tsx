// Mirrors who is signed in (the native side keeps the real session and its tokens), restores the
// previous session at start, and gathers deep links: every "deep-link-open" event and the links
// the application was started with go through one handler that de-duplicates, checks and then
// delivers each intent to the registered listeners, or parks it in the one-slot pendingIntent.
// The hook's shape is documented in SessionContext.ts.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { describeError } from '../services/errors';
import { fetchPendingDeepZeziIntents, onDeepZeziError, onDeepZeziOpen } from '../services/events';
import { invokeCommand } from '../services/invoke';
import { onSessionLost } from '../services/sessionLoss';
import { pushStoredTransferSettings } from '../services/transferSettings';
import { useToast } from '../toast';
import {
  readClaimAnswer,
  readLoginAnswer,
  SESSION_NOT_KEPT_TEXT,
  sessionNotKept,
  readRestoreAnswer,
  readZeziLoginAnswer,
  resumedTransfersText,
  type SessionType,
} from './answers';
import { KEPT_SESSION_ENDED_TEXT, markSessionKept, wasSessionKept } from './keptSession';
import { cleanIntent, intentKey, rawActionOf, rememberIntentKey, repeatsRecentError, type DeepLinkIntent } from './intents';
import { SessionContext, type IntentListener, type LostSession, type SessionValue } from './SessionContext';

export { useSession } from './SessionContext';
export type { IntentListener, LostSession, SessionValue } from './SessionContext';
export type { LanternwickClaim, LoginResult, SessionType, ZeziActor, ZeziLoginResult } from './answers';
export type { DeepLinkIntent, IntentAction } from './intents';

interface SessionState {
  sessionType: SessionType;
  sessionLabel: string;
  email: string;
}

const SIGNED_OUT: SessionState = { sessionType: 'none', sessionLabel: '', email: '' };

export function SessionProvider({ children }: { children: ReactNode }) {
  const { addToast } = useToast();
  const [session, setSessionState] = useState<SessionState>(SIGNED_OUT);
  const [restoring, setRestoring] = useState(true);
  const [pendingIntent, setPendingIntent] = useState<DeepLinkIntent | null>(null);
  const [sessionLost, setSessionLost] = useState<LostSession | null>(null);

  // Handlers created at mount read these copies, so they see the current values.
  const sessionTypeRef = useRef<SessionType>('none');
  const pendingRef = useRef<DeepLinkIntent | null>(null);
  const listenersRef = useRef(new Set<IntentListener>());
  const recentKeysRef = useRef<string[]>([]);
  const recentErrorsRef = useRef(new Map<string, number>());
  const toastRef = useRef(addToast);
  toastRef.current = addToast;

  const sessionRef = useRef<SessionState>(SIGNED_OUT);
  // Every sign-in and sign-out ends what a lost session left behind.
  const setSession = useCallback((next: SessionState) => {
    sessionTypeRef.current = next.sessionType;
    sessionRef.current = next;
    setSessionState(next);
    setSessionLost(null);
  }, []);

  // The service dropped the session: back to sign-in, remembering whose it was.
  useEffect(
    () =>
      onSessionLost(() => {
        const lost = sessionRef.current;
        if (lost.sessionType === 'none') return;
        setSession(SIGNED_OUT);
        setSessionLost({ email: lost.email, sessionType: lost.sessionType });
      }),
    [setSession],
  );

  const park = useCallback((intent: DeepLinkIntent | null) => {
    pendingRef.current = intent;
    setPendingIntent(intent);
  }, []);

  const deliver = useCallback(
    (intent: DeepLinkIntent) => {
      const listeners = [...listenersRef.current];
      if (listeners.length === 0) {
        park(intent);
        return;
      }
      for (const listener of listeners) {
        try {
          listener(intent);
        } catch (error) {
          console.error('deep-link listener error', error);
        }
      }
    },
    [park],
  );

  const handleIntent = useCallback(
    (raw: unknown) => {
      if (!rememberIntentKey(recentKeysRef.current, intentKey(raw))) return;
      const intent = cleanIntent(raw);
      if (intent === null) {
        const action = rawActionOf(raw);
        const shown = action === '' ? 'unknown' : action;
        toastRef.current(`Ignored unsupported deep link action: ${shown}`, 'warning');
        return;
      }
      if (intent.action === 'login') {
        if (sessionTypeRef.current !== 'none') {
          toastRef.current('Already signed in', 'info');
          return;
        }
        toastRef.current('Opening sign-in from a Quarrytide link', 'info');
      }
      deliver(intent);
    },
    [deliver],
  );

  // Restore and intent intake start together at mount. The restore resumes interrupted
  // transfers, so the stored limits go first; a refused push does not hold the restore back.
  useEffect(() => {
    let active = true;
    pushStoredTransferSettings()
      .catch(() => undefined)
      .then(() => invokeCommand('restore_session'))
      .then((answer) => {
        if (!active) return;
        const restored = readRestoreAnswer(answer);
        if (restored === null) {
          if (wasSessionKept()) toastRef.current(KEPT_SESSION_ENDED_TEXT, 'info');
          markSessionKept(false);
          return;
        }
        markSessionKept(true);
        setSession({
          sessionType: restored.sessionType,
          sessionLabel: restored.label,
          email: restored.email ?? '',
        });
        const resumed = resumedTransfersText(restored.resumedTransfers);
        if (resumed !== null) toastRef.current(resumed, 'success');
      })
      .catch((error: unknown) => {
        if (active) console.warn('restore_session failed', describeError(error).rawMessage);
      })
      .finally(() => {
        if (active) setRestoring(false);
      });
    return () => {
      active = false;
    };
  }, [setSession]);

  useEffect(() => {
    let active = true;
    const unsubscribers: Array<() => void> = [];
    const keep = (subscription: Promise<() => void>) => {
      void subscription.then((unsubscribe) => {
        if (active) unsubscribers.push(unsubscribe);
        else unsubscribe();
      });
    };
    keep(onDeepZeziOpen((payload) => {
      if (active) handleIntent(payload);
    }));
    keep(
      onDeepZeziError((rawUrl, reason) => {
        if (!active || repeatsRecentError(recentErrorsRef.current, `${rawUrl}\u0000${reason}`, Date.now())) return;
        toastRef.current(`Invalid deep link: ${reason}`, 'error');
        // The link itself may carry tokens: it never reaches the log.
        if (rawUrl !== '') console.warn('deep-link-error', reason, '(link details redacted)');
        else console.warn('deep-link-error', reason);
      }),
    );
    void fetchPendingDeepZeziIntents().then((intents) => {
      if (!active) return;
      for (const raw of intents) handleIntent(raw);
    });
    return () => {
      active = false;
      for (const unsubscribe of unsubscribers.splice(0)) unsubscribe();
    };
  }, [handleIntent]);

  const login = useCallback(
    async (email: string, password: string, remember: boolean) => {
      const answer = await invokeCommand('login', { input: { email, password, remember } });
      const result = readLoginAnswer(answer);
      if (result.requires2FA) return result;
      setSession({ sessionType: 'account', sessionLabel: '', email });
      toastRef.current('Signed in successfully', 'success');
      if (sessionNotKept(answer)) toastRef.current(SESSION_NOT_KEPT_TEXT, 'warning');
      markSessionKept(remember && !sessionNotKept(answer));
      return result;
    },
    [setSession],
  );

  const verify2fa = useCallback(
    async (pendingToken: string, code: string, remember: boolean) => {
      const answer = await invokeCommand('verify_2fa', { input: { pendingToken, code, remember } });
      setSessionState((prev) => {
        const next: SessionState = { sessionType: 'account', sessionLabel: '', email: prev.email };
        sessionTypeRef.current = 'account';
        sessionRef.current = next;
        return next;
      });
      setSessionLost(null);
      toastRef.current('Signed in successfully', 'success');
      if (sessionNotKept(answer)) toastRef.current(SESSION_NOT_KEPT_TEXT, 'warning');
      markSessionKept(remember && !sessionNotKept(answer));
    },
    [],
  );

  // The native readers take the link under "zezi".
  const resolveZezi = useCallback(
    (link: string) => invokeCommand('resolve_zezi', { input: { zezi: link } }),
    [],
  );

  const loginZezi = useCallback(
    async (link: string, password?: string) => {
      const input: Record<string, string> = { zezi: link };
      if (password !== undefined && password !== '') input.password = password;
      const result = readZeziLoginAnswer(await invokeCommand('login_zezi', { input }));
      setSession({ sessionType: 'zezi', sessionLabel: result.label, email: '' });
      toastRef.current(`Connected to ${result.label}`, 'success');
      return result;
    },
    [setSession],
  );

  const claimLanternwickLaunch = useCallback(
    async (server: string, launchToken: string) => {
      const answer = await invokeCommand('claim_lanternwick_launch', {
        input: { server, launchToken, enqueueDownload: false },
      });
      const { claim, label } = readClaimAnswer(answer);
      markSessionKept(true);
      setSession({ sessionType: 'zezi', sessionLabel: label, email: '' });
      toastRef.current(`Connected to ${label}`, 'success');
      return claim;
    },
    [setSession],
  );

  const logout = useCallback(async () => {
    try {
      await invokeCommand('logout');
    } catch (error) {
      const { message } = describeError(error);
      toastRef.current(message === '' ? 'Logout failed' : message, 'error');
    } finally {
      markSessionKept(false);
      setSession(SIGNED_OUT);
    }
  }, [setSession]);

  const consumeIntent = useCallback(() => {
    const intent = pendingRef.current;
    if (intent !== null) park(null);
    return intent;
  }, [park]);

  const subscribeToIntent = useCallback((listener: IntentListener) => {
    listenersRef.current.add(listener);
    return () => {
      listenersRef.current.delete(listener);
    };
  }, []);

  const value = useMemo<SessionValue>(
    () => ({
      ...session,
      restoring,
      sessionLost,
      login,
      verify2fa,
      resolveZezi,
      loginZezi,
      claimLanternwickLaunch,
      logout,
      pendingIntent,
      consumeIntent,
      subscribeToIntent,
    }),
    [
      session,
      restoring,
      sessionLost,
      login,
      verify2fa,
      resolveZezi,
      loginZezi,
      claimLanternwickLaunch,
      logout,
      pendingIntent,
      consumeIntent,
      subscribeToIntent,
    ],
  );

  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}
