import { afterEach, describe, expect, it, vi } from 'vitest';

import { ClientCommandError } from './errors';
import { BACKEND_SERVER_URL_KEY, DEFAULT_SERVER_ORIGIN } from './serverUrl';
import { type FakeWindow, stubFetch, stubWindow } from './testSupport';
import { apiFetch, invokeWebFallback } from './webFallback';
import { ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY } from './webFallbackTokens';

const API = `${DEFAULT_SERVER_ORIGIN}/api/desktop-transfer/v1`;

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function tokens(w: FakeWindow) {
  return {
    session: w.sessionStorage.entries(),
    local: w.localStorage.entries(),
  };
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error('expected a failure');
}

describe('apiFetch', () => {
  it('sends JSON bodies to the current origin with the stored bearer token', async () => {
    const w = stubWindow();
    w.sessionStorage.setItem(ACCESS_TOKEN_KEY, 'acc');
    w.localStorage.setItem(BACKEND_SERVER_URL_KEY, 'https://mine.example');
    const calls = stubFetch(() => ({ body: { ok: 1 } }));
    expect(await apiFetch('/a', { method: 'POST', body: '{}' })).toEqual({ ok: 1 });
    await apiFetch('/b', { method: 'POST', body: new Blob(['x']) }, false);
    await apiFetch('/c', { method: 'POST', body: 'x=1', headers: { 'Content-Type': 'text/plain' } });
    expect(calls.map((c) => [c.url, c.headers])).toEqual([
      ['https://mine.example/a', { authorization: 'Bearer acc', 'content-type': 'application/json' }],
      ['https://mine.example/b', {}],
      ['https://mine.example/c', { authorization: 'Bearer acc', 'content-type': 'text/plain' }],
    ]);
  });

  it.each([
    ['status 500 without a body', { status: 500, text: 'oops' }, 'HTTP 500', 'The server could not complete the request. Try again in a moment.'],
    ['the body names the error', { status: 401, body: { error: 'Invalid Credentials' } }, 'Invalid Credentials', 'Login failed: email or password is incorrect.'],
    ['a 2xx body that is not JSON', { status: 200, text: '<html>' }, 'Invalid JSON response body', 'The server returned data this version of Lanternwick could not read. Update the app and try again.'],
    ['a 2xx JSON text that is no object', { status: 200, body: 'fine' }, 'Invalid JSON response body', 'The server returned data this version of Lanternwick could not read. Update the app and try again.'],
  ])('%s raises a mapped ClientCommandError', async (_name, reply, raw, message) => {
    stubWindow();
    stubFetch(() => reply);
    expect(await failure(apiFetch('/x', {}, true, 'list_rooms'))).toMatchObject({
      name: 'ClientCommandError',
      command: 'list_rooms',
      rawMessage: raw,
      message,
    });
  });

  it('raises a transport failure through the mapping with its label', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('NetworkError when attempting to fetch resource.');
    });
    const e = await failure(apiFetch('/x', {}, true, 'list_rooms'));
    expect(e).toBeInstanceOf(ClientCommandError);
    expect((e as ClientCommandError).message).toBe(
      `Cannot reach ${DEFAULT_SERVER_ORIGIN}. Check your connection or Connection settings and try again.`,
    );
  });
});

describe('sign-in tokens live in session storage only', () => {
  it.each([
    ['remember', true, { [ACCESS_TOKEN_KEY]: 'a2', [REFRESH_TOKEN_KEY]: 'r2' }],
    ['remember left out', undefined, { [ACCESS_TOKEN_KEY]: 'a2', [REFRESH_TOKEN_KEY]: 'r2' }],
    ['without remember no refresh token is kept', false, { [ACCESS_TOKEN_KEY]: 'a2' }],
  ])('login, %s', async (_name, remember, session) => {
    const w = stubWindow();
    w.sessionStorage.setItem(REFRESH_TOKEN_KEY, 'old');
    const calls = stubFetch(() => ({ body: { accessToken: 'a2', refreshToken: 'r2', user: { email: 'u@x' } } }));
    await invokeWebFallback('login', { input: { email: 'u@x', password: 'pw', remember } });
    expect(calls).toEqual([
      { url: `${API}/auth/login`, method: 'POST', headers: { 'content-type': 'application/json' }, body: { email: 'u@x', password: 'pw' } },
    ]);
    expect(tokens(w)).toEqual({ session, local: {} });
  });

  it('a reply that asks for the second factor stores nothing; verify_2fa stores the tokens', async () => {
    const w = stubWindow();
    const calls = stubFetch((c) =>
      c.url.endsWith('/auth/login') ? { body: { requires2FA: true, pendingToken: 'p', accessToken: 'x' } } : { body: { accessToken: 'a', refreshToken: 'r' } },
    );
    expect(await invokeWebFallback('login', { input: { email: 'e', password: 'p', remember: true } })).toMatchObject({ requires2FA: true });
    expect(tokens(w)).toEqual({ session: {}, local: {} });
    await invokeWebFallback('verify_2fa', { input: { pendingToken: 'p', code: '123456', remember: true } });
    expect(calls[1]).toMatchObject({ url: `${API}/auth/verify-2fa`, body: { pendingToken: 'p', totpCode: '123456' } });
    expect(tokens(w).session).toEqual({ [ACCESS_TOKEN_KEY]: 'a', [REFRESH_TOKEN_KEY]: 'r' });
  });

  it('a scoped sign-in replaces the access token and keeps the refresh token', async () => {
    const w = stubWindow();
    w.sessionStorage.setItem(ACCESS_TOKEN_KEY, 'account');
    w.sessionStorage.setItem(REFRESH_TOKEN_KEY, 'r');
    stubFetch(() => ({ body: { accessToken: 'scoped' } }));
    await invokeWebFallback('create_room_session', { input: { roomId: 'a/b' } });
    expect(tokens(w).session).toEqual({ [ACCESS_TOKEN_KEY]: 'scoped', [REFRESH_TOKEN_KEY]: 'r' });
  });

  it('tokens that an older version kept in local storage are removed when the page starts', async () => {
    const w = stubWindow();
    w.localStorage.setItem(ACCESS_TOKEN_KEY, 'a');
    w.localStorage.setItem(REFRESH_TOKEN_KEY, 'r');
    w.localStorage.setItem('remember-login', '1');
    vi.resetModules();
    await import('./webFallback');
    expect(w.localStorage.entries()).toEqual({ 'remember-login': '1' });
  });
});

describe('restore_session', () => {
  it('without a refresh token answers not restored without a request', async () => {
    const w = stubWindow();
    w.sessionStorage.setItem(ACCESS_TOKEN_KEY, 'stale');
    const calls = stubFetch();
    expect(await invokeWebFallback('restore_session')).toEqual({ restored: false });
    expect(calls).toEqual([]);
    expect(tokens(w).session).toEqual({});
  });

  it('refreshes the session and answers the e-mail', async () => {
    const w = stubWindow();
    w.sessionStorage.setItem(REFRESH_TOKEN_KEY, 'r1');
    const calls = stubFetch(() => ({ body: { accessToken: 'a2', refreshToken: 'r2', user: { email: 'u@x' } } }));
    expect(await invokeWebFallback('restore_session')).toEqual({ restored: true, email: 'u@x' });
    expect(calls[0]).toMatchObject({ url: `${API}/auth/refresh`, body: { refreshToken: 'r1' } });
    expect(calls[0].headers.authorization).toBeUndefined();
    expect(tokens(w).session).toEqual({ [ACCESS_TOKEN_KEY]: 'a2', [REFRESH_TOKEN_KEY]: 'r2' });
  });

  it.each([
    [{ status: 401, body: { error: 'Invalid refresh token' } }, { restored: false }],
    [{ status: 401, text: '' }, { restored: false }],
    [{ status: 500, text: '' }, 'HTTP 500'],
  ])('a refused refresh %j clears the tokens', async (reply, outcome) => {
    const w = stubWindow();
    w.sessionStorage.setItem(REFRESH_TOKEN_KEY, 'r1');
    stubFetch(() => reply);
    if (typeof outcome === 'string') {
      expect(await failure(invokeWebFallback('restore_session'))).toMatchObject({ command: 'restore_session', rawMessage: outcome });
    } else {
      expect(await invokeWebFallback('restore_session')).toEqual(outcome);
    }
    expect(tokens(w).session).toEqual({});
  });
});

describe('logout', () => {
  it('clears both tokens even when the service refuses, then raises the failure', async () => {
    const w = stubWindow();
    w.sessionStorage.setItem(ACCESS_TOKEN_KEY, 'a');
    w.sessionStorage.setItem(REFRESH_TOKEN_KEY, 'r');
    const calls = stubFetch(() => ({ status: 500, text: '' }));
    expect(await failure(invokeWebFallback('logout'))).toMatchObject({ command: 'logout', rawMessage: 'HTTP 500' });
    expect(calls[0]).toMatchObject({ url: `${API}/auth/logout`, body: { refreshToken: 'r' } });
    expect(tokens(w).session).toEqual({});
  });

  it('without a refresh token sends nothing', async () => {
    const w = stubWindow();
    w.sessionStorage.setItem(ACCESS_TOKEN_KEY, 'a');
    const calls = stubFetch();
    expect(await invokeWebFallback('logout')).toEqual({ ok: true });
    expect(calls).toEqual([]);
    expect(tokens(w).session).toEqual({});
  });
});

describe('link commands post the link as zezi', () => {
  it.each([
    ['resolve_zezi', { zezi: 'L' }, { zezi: 'L' }],
    ['login_zezi', { zezi: 'L', password: 'pw' }, { password: 'pw', zezi: 'L' }],
    ['login_zezi', { zezi: 'L' }, { zezi: 'L' }],
    ['login_zezi', { link: 'L' }, { zezi: 'L' }],
  ])('%s %j', async (command, input, body) => {
    stubWindow();
    const calls = stubFetch(() => ({ body: { accessToken: 's' } }));
    await invokeWebFallback(command, { input });
    expect(calls[0].url).toBe(`${API}/auth/zezi/${command === 'resolve_zezi' ? 'resolve' : 'login'}`);
    expect(calls[0].body).toEqual(body);
  });
});

describe('launch claim', () => {
  it('refuses a link for another server without sending anything', async () => {
    const w = stubWindow();
    w.localStorage.setItem(BACKEND_SERVER_URL_KEY, 'https://mine.example');
    const calls = stubFetch();
    const e = await failure(invokeWebFallback('claim_lanternwick_launch', { input: { server: 'https://evil.example/', launchToken: 't', enqueueDownload: false } }));
    const text = 'This link targets https://evil.example, but Lanternwick is connected to https://mine.example. Change Connection settings before opening it';
    expect(e).toMatchObject({ name: 'ClientCommandError', rawMessage: text, message: text });
    expect(await failure(invokeWebFallback('claim_lanternwick_launch', { input: { server: 'http://evil.example', launchToken: 't' } }))).toMatchObject({
      message: 'Connection URLs require HTTPS outside this computer.',
    });
    expect(calls).toEqual([]);
  });

  it('claims at the connected server, keeps the scoped token and queues the download only when asked', async () => {
    const w = stubWindow();
    w.sessionStorage.setItem(REFRESH_TOKEN_KEY, 'r');
    const reply = { accessToken: 'scoped', roomId: 'room1', mediaIds: ['m1'] };
    const calls = stubFetch(() => ({ body: reply }));
    expect(
      await invokeWebFallback('claim_lanternwick_launch', { input: { server: ' HTTPS://APP.QUARRYTIDE.EXAMPLE/ ', launchToken: 't', enqueueDownload: false } }),
    ).toEqual({ claim: reply, transferIds: [] });
    expect(calls).toEqual([
      { url: `${API}/auth/lanternwick/claim`, method: 'POST', headers: { 'content-type': 'application/json' }, body: { launchToken: 't' } },
    ]);
    expect(tokens(w).session).toEqual({ [ACCESS_TOKEN_KEY]: 'scoped', [REFRESH_TOKEN_KEY]: 'r' });

    await invokeWebFallback('claim_lanternwick_launch', { input: { launchToken: 't' } });
    expect(calls[2]).toMatchObject({
      url: `${API}/downloads/create`,
      headers: { authorization: 'Bearer scoped' },
      body: { roomId: 'room1', mediaIds: ['m1'] },
    });
  });

  it('raises the service refusal mapped', async () => {
    stubWindow();
    stubFetch(() => ({ status: 403, body: { error: 'launch token forbidden' } }));
    expect(await failure(invokeWebFallback('claim_lanternwick_launch', { input: { launchToken: 't' } }))).toMatchObject({
      command: 'claim_lanternwick_launch',
      rawMessage: 'launch token forbidden',
      message: 'Access denied for this room or link scope.',
    });
  });
});

describe('set_backend_settings', () => {
  it('stores another origin, removes the default and clears the tokens', async () => {
    const w = stubWindow();
    w.sessionStorage.setItem(ACCESS_TOKEN_KEY, 'a');
    expect(await invokeWebFallback('set_backend_settings', { input: { serverUrl: 'https://host.example/' } })).toEqual({
      serverUrl: 'https://host.example',
      defaultServerUrl: DEFAULT_SERVER_ORIGIN,
      isDefault: false,
    });
    expect(w.localStorage.getItem(BACKEND_SERVER_URL_KEY)).toBe('https://host.example');
    expect(tokens(w).session).toEqual({});
    expect(await invokeWebFallback('get_backend_settings')).toMatchObject({ serverUrl: 'https://host.example' });
    expect(await invokeWebFallback('set_backend_settings', { serverUrl: DEFAULT_SERVER_ORIGIN })).toMatchObject({ isDefault: true });
    expect(w.localStorage.getItem(BACKEND_SERVER_URL_KEY)).toBeNull();
  });

  it("refuses a URL with the check's message as both texts", async () => {
    const w = stubWindow();
    w.localStorage.setItem(BACKEND_SERVER_URL_KEY, 'https://kept.example');
    const e = await failure(invokeWebFallback('set_backend_settings', { input: { serverUrl: 'http://example.com' } }));
    expect(e).toBeInstanceOf(ClientCommandError);
    expect(e).toMatchObject({ rawMessage: 'Connection URLs require HTTPS outside this computer.', message: 'Connection URLs require HTTPS outside this computer.' });
    expect(w.localStorage.getItem(BACKEND_SERVER_URL_KEY)).toBe('https://kept.example');
  });
});

describe('room and file commands', () => {
  it('build their paths and queries from the arguments', async () => {
    stubWindow();
    const calls = stubFetch(() => ({ body: [] }));
    await invokeWebFallback('list_files', { input: { roomId: 'r 1', page: 2, pageSize: '50', folder: 'a/b', query: '  ' } });
    await invokeWebFallback('list_files', { input: { roomId: 'r1' } });
    await invokeWebFallback('list_manifest', { roomId: '../x', folder: 'Shots' });
    await invokeWebFallback('list_manifest', { roomId: 'r1', folder: ' ' });
    await invokeWebFallback('enqueue_download', { input: { roomId: 'r1', mediaIds: ['m'], destinationDir: '/tmp', label: 'L' } });
    expect(calls.map((c) => [c.method, c.url.slice(API.length), c.body])).toEqual([
      ['GET', '/rooms/r%201/files?page=2&folder=a%2Fb', undefined],
      ['GET', '/rooms/r1/files', undefined],
      ['GET', '/rooms/..%2Fx/manifest?folder=Shots', undefined],
      ['GET', '/rooms/r1/manifest', undefined],
      ['POST', '/downloads/create', { roomId: 'r1', mediaIds: ['m'] }],
    ]);
  });
  it.each([
    ['list_manifest', { roomId: '..' }, 'invalid input: identifier cannot be "." or ".."'],
    ['list_manifest', { roomId: '.' }, 'invalid input: identifier cannot be "." or ".."'],
    ['list_files', { input: { roomId: '' } }, 'invalid input: identifier cannot be empty'],
    ['list_files', { input: {} }, 'invalid input: identifier cannot be empty'],
    ['create_room_session', { input: { roomId: '..' } }, 'invalid input: identifier cannot be "." or ".."'],
  ])('%s refuses the room id of %j before any request', async (command, args, raw) => {
    const w = stubWindow();
    w.sessionStorage.setItem(ACCESS_TOKEN_KEY, 'secret');
    const calls = stubFetch(() => ({ body: {} }));
    const e = await failure(invokeWebFallback(command, args));
    expect(e).toBeInstanceOf(ClientCommandError);
    expect(e).toMatchObject({ rawMessage: raw });
    expect(calls).toEqual([]);
  });
});

describe('commands answered without the service', () => {
  it.each([
    ['default_download_directory', {}, '~/Downloads'],
    ['current_lanternwick_claim', {}, null],
    ['current_deep_zezi_intents', {}, []],
    ['queue_status', {}, []],
    ['retry_all_failed', {}, 0],
    ['get_log_path', {}, ''],
    ['get_network_status', {}, { online: 'online', circuit: 'closed' }],
    ['get_transfer_settings', {}, { maxConcurrentDownloads: 5, maxConcurrentUploads: 3, downloadBandwidthLimitBps: null, uploadBandwidthLimitBps: null }],
    [
      'set_transfer_settings',
      { settings: { maxConcurrentDownloads: '8', maxConcurrentUploads: 0, downloadBandwidthLimitBps: 1000, uploadBandwidthLimitBps: 0 } },
      { maxConcurrentDownloads: 8, maxConcurrentUploads: 3, downloadBandwidthLimitBps: 1000, uploadBandwidthLimitBps: null },
    ],
  ])('%s', async (command, args, answer) => {
    const calls = stubFetch();
    expect(await invokeWebFallback(command, args)).toEqual(answer);
    expect(calls).toEqual([]);
  });

  it.each([
    ['pick_download_directory', 'Folder picker requires the desktop app (Lanternwick desktop)'],
    ['pick_upload_folders', 'Folder picker requires the desktop app (Lanternwick desktop)'],
    ['pick_upload_files', 'File picker requires the desktop app (Lanternwick desktop)'],
    ['enqueue_upload_many', 'Uploads are not available for this room or share link.'],
    ['sync_now', 'Folder sync is not available in Lanternwick v1.'],
    ['rename_file', 'This file action is not available in Lanternwick v1.'],
    ['get_report', 'Reports are not available in Lanternwick v1.'],
    ['reveal_log_folder', 'Unsupported command in web fallback: reveal_log_folder'],
  ])('%s fails with a plain error', async (command, message) => {
    const e = await failure(invokeWebFallback(command, {}));
    expect(e).not.toBeInstanceOf(ClientCommandError);
    expect((e as Error).message).toBe(message);
  });
});
