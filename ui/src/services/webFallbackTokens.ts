// The web fallback's bearer tokens. Both live in session storage only: a reload of the tab can
// restore the session, closing the tab ends it, and no token outlives the tab on disk. "Remember"
// decides only whether a refresh token is kept at all. Entries that older versions left in local
// storage are removed when the page starts (purgeStoredTokens).
import { readStored, removeStored, writeStored } from './storage';

export const ACCESS_TOKEN_KEY = 'xqlink_access_token';
export const REFRESH_TOKEN_KEY = 'xqlink_refresh_token';

function removeEverywhere(key: string): void {
  removeStored(key, 'local');
  removeStored(key, 'session');
}

export function purgeStoredTokens(): void {
  removeStored(ACCESS_TOKEN_KEY, 'local');
  removeStored(REFRESH_TOKEN_KEY, 'local');
}

export function readAccessToken(): string {
  return readStored(ACCESS_TOKEN_KEY, 'session') ?? '';
}

export function readRefreshToken(): string {
  return readStored(REFRESH_TOKEN_KEY, 'session') ?? '';
}

function storeAccessToken(token: string): void {
  removeEverywhere(ACCESS_TOKEN_KEY);
  writeStored(ACCESS_TOKEN_KEY, token, 'session');
}

export function clearTokens(): void {
  removeEverywhere(ACCESS_TOKEN_KEY);
  removeEverywhere(REFRESH_TOKEN_KEY);
}

function field(reply: unknown, key: string): unknown {
  return reply !== null && typeof reply === 'object' ? (reply as Record<string, unknown>)[key] : undefined;
}

// Tokens of an account sign-in (login, two-factor, refresh).
export function storeAccountTokens(reply: unknown, remember: boolean): void {
  const access = field(reply, 'accessToken');
  if (typeof access === 'string') storeAccessToken(access);
  const refresh = field(reply, 'refreshToken');
  removeEverywhere(REFRESH_TOKEN_KEY);
  if (remember && typeof refresh === 'string') writeStored(REFRESH_TOKEN_KEY, refresh, 'session');
}

// The token of a link, room or launch session: it cannot be refreshed, and the account's refresh
// token is left as it is.
export function storeScopedToken(reply: unknown): void {
  const access = field(reply, 'accessToken');
  if (typeof access === 'string') storeAccessToken(access);
}
