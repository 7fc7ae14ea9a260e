// Sign-in, link, room-session and launch-claim commands of the web fallback, and the restore of
// its session at start.
import { ClientCommandError, mapCommandError, toClientCommandError } from './errors';
import { currentServerOrigin, normalizeServerUrl } from './serverUrl';
import { API_PREFIX, apiFetch, encodePathSegment, jsonBody, sendJson } from './webFallbackApi';
import {
  clearTokens,
  readAccessToken,
  readRefreshToken,
  storeAccountTokens,
  storeScopedToken,
} from './webFallbackTokens';

export type Args = Record<string, unknown>;

export function inputOf(args: Args): Args {
  const input = args.input;
  return input !== null && typeof input === 'object' ? (input as Args) : {};
}

function post(body: Args): RequestInit {
  return { method: 'POST', body: jsonBody(body) };
}

function isObject(value: unknown): value is Args {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export async function restoreWebSession(): Promise<{ restored: boolean; email?: string | null }> {
  const refreshToken = readRefreshToken();
  if (refreshToken === '') {
    clearTokens();
    return { restored: false };
  }
  try {
    const reply = await apiFetch(`${API_PREFIX}/auth/refresh`, post({ refreshToken }), false, 'restore_session');
    storeAccountTokens(reply, true);
    const user = isObject(reply) ? reply.user : undefined;
    const email = isObject(user) && typeof user.email === 'string' ? user.email : null;
    return { restored: true, email };
  } catch (error) {
    clearTokens();
    const raw = (error instanceof ClientCommandError ? error.rawMessage : String(error)).toLowerCase();
    if (['invalid refresh token', 'unauthorized', 'http 401'].some((t) => raw.includes(t))) {
      return { restored: false };
    }
    throw error;
  }
}

export async function login(args: Args): Promise<unknown> {
  const { email, password, deviceName, deviceId, remember } = inputOf(args);
  const reply = await apiFetch(
    `${API_PREFIX}/auth/login`,
    post({ email, password, deviceName, deviceId }),
    false,
    'login',
  );
  if (!(isObject(reply) && reply.requires2FA === true)) storeAccountTokens(reply, remember !== false);
  return reply;
}

export async function verify2fa(args: Args): Promise<unknown> {
  const { pendingToken, code, deviceName, deviceId, remember } = inputOf(args);
  const reply = await apiFetch(
    `${API_PREFIX}/auth/verify-2fa`,
    post({ pendingToken, totpCode: code, deviceName, deviceId }),
    false,
    'verify_2fa',
  );
  storeAccountTokens(reply, remember !== false);
  return reply;
}

// The service reads the link from "zezi" (so do the native readers); callers that still name it
// "link" are read too.
function zeziOf(input: Args): unknown {
  return input.zezi ?? input.link;
}

export function resolveZezi(args: Args): Promise<unknown> {
  return apiFetch(`${API_PREFIX}/auth/zezi/resolve`, post({ zezi: zeziOf(inputOf(args)) }), false, 'resolve_zezi');
}

export async function loginZezi(args: Args): Promise<unknown> {
  const input = inputOf(args);
  const reply = await apiFetch(
    `${API_PREFIX}/auth/zezi/login`,
    post({ password: input.password, zezi: zeziOf(input) }),
    false,
    'login_zezi',
  );
  storeScopedToken(reply);
  return reply;
}

export async function createRoomSession(args: Args): Promise<unknown> {
  const roomId = encodePathSegment(inputOf(args).roomId ?? args.roomId, 'create_room_session');
  const reply = await apiFetch(
    `${API_PREFIX}/rooms/${roomId}/session`,
    post({}),
    true,
    'create_room_session',
  );
  storeScopedToken(reply);
  return reply;
}

// The tokens are cleared whatever the service answers: keeping them after a failed sign-out would
// sign the user back in at the next restore.
export async function logout(): Promise<{ ok: true }> {
  const refreshToken = readRefreshToken();
  try {
    if (refreshToken !== '') await apiFetch(`${API_PREFIX}/auth/logout`, post({ refreshToken }), false, 'logout');
  } finally {
    clearTokens();
  }
  return { ok: true };
}

function claimRefusal(text: string): ClientCommandError {
  return new ClientCommandError('claim_lanternwick_launch', text, mapCommandError('claim_lanternwick_launch', text));
}

// A launch link may only be claimed at the server the front end is connected to: the launch
// token is a credential, and sending it elsewhere would hand it to whoever runs that server.
export async function claimLanternwickLaunch(args: Args): Promise<{ claim: unknown; transferIds: string[] }> {
  const command = 'claim_lanternwick_launch';
  const input = inputOf(args);
  const connected = currentServerOrigin();
  const given = typeof input.server === 'string' && input.server.trim() !== '' ? input.server.trim() : connected;
  let server: string;
  try {
    server = normalizeServerUrl(given);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    throw new ClientCommandError(command, message, message);
  }
  if (server !== connected) {
    throw claimRefusal(
      `This link targets ${server}, but Lanternwick is connected to ${connected}. Change Connection settings before opening it`,
    );
  }

  const { status, body: reply } = await sendJson(
    `${server}${API_PREFIX}/auth/lanternwick/claim`,
    { method: 'POST', headers: { 'content-type': 'application/json' }, body: jsonBody({ launchToken: input.launchToken }) },
    command,
  );
  if (reply === undefined) throw claimRefusal(`HTTP ${status}`);
  storeScopedToken(reply);

  const mediaIds = isObject(reply) ? reply.mediaIds : undefined;
  if (input.enqueueDownload !== false && Array.isArray(mediaIds) && mediaIds.length > 0) {
    try {
      await fetch(`${server}${API_PREFIX}/downloads/create`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', authorization: `Bearer ${readAccessToken()}` },
        body: jsonBody({ roomId: (reply as Args).roomId, mediaIds }),
      });
    } catch (error) {
      // the claim stands; the download can be started again from the room
      console.warn('launch download request failed', toClientCommandError(command, error).rawMessage);
    }
  }
  return { claim: reply, transferIds: [] };
}
