// The session as every screen sees it. `useSession()` returns:
//
//   sessionType      "none" | "account" | "zezi"   who is signed in ("zezi": a share or launch link)
//   sessionLabel     string   the link session's label; "" for accounts and when signed out
//   email            string   the account's e-mail as typed or restored; "" otherwise
//   restoring        boolean  true until the first restore attempt has ended
//   sessionLost      {email, sessionType} | null   the session the service dropped (a command was
//                    refused as unauthorized), until the next sign-in or sign-out
//   login(email, password, remember)        -> {requires2FA: true, pendingToken} | {requires2FA: false}
//   verify2fa(pendingToken, code, remember) -> void
//   resolveZezi(link)                       -> the resolve answer ({requiresPassword, ...})
//   loginZezi(link, password)               -> {roomId, actor, label, storageBackend}
//   claimLanternwickLaunch(server, launchToken) -> LanternwickClaim
//   logout()                                -> void; never rejects, always ends signed out
//   pendingIntent    DeepLinkIntent | null   the one intent parked while nobody listens
//   consumeIntent()  -> DeepLinkIntent | null; takes the parked intent and empties the slot
//   subscribeToIntent(listener) -> () => void (removal); listeners get intents instead of the slot
//
// Every operation except logout rejects with the command's ClientCommandError or a plain Error
// with the user-facing text; the caller shows it. Operations run on the page's one thread; the
// provider never holds a token (the native side keeps the session).
import { createContext, useContext } from 'react';

import type { LanternwickClaim, LoginResult, SessionType, ZeziLoginResult } from './answers';
import type { DeepLinkIntent } from './intents';

export type IntentListener = (intent: DeepLinkIntent) => void;

export interface LostSession {
  email: string;
  sessionType: SessionType;
}

export interface SessionValue {
  sessionType: SessionType;
  sessionLabel: string;
  email: string;
  restoring: boolean;
  sessionLost: LostSession | null;
  login: (email: string, password: string, remember: boolean) => Promise<LoginResult>;
  verify2fa: (pendingToken: string, code: string, remember: boolean) => Promise<void>;
  resolveZezi: (link: string) => Promise<unknown>;
  loginZezi: (link: string, password?: string) => Promise<ZeziLoginResult>;
  claimLanternwickLaunch: (server: string, launchToken: string) => Promise<LanternwickClaim>;
  logout: () => Promise<void>;
  pendingIntent: DeepLinkIntent | null;
  consumeIntent: () => DeepLinkIntent | null;
  subscribeToIntent: (listener: IntentListener) => () => void;
}

export const SessionContext = createContext<SessionValue | null>(null);

export function useSession(): SessionValue {
  const value = useContext(SessionContext);
  if (value === null) throw new Error('useSession must be used within SessionProvider');
  return value;
}
