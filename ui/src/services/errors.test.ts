import { afterEach, describe, expect, it, vi } from 'vitest';

import { ClientCommandError, describeError, mapCommandError, toClientCommandError } from './errors';
import { invokeCommand } from './invoke';
import { resetReportedOrigin } from './reportedOrigin';
import { BACKEND_SERVER_URL_KEY, DEFAULT_SERVER_ORIGIN } from './serverUrl';
import { stubWindow } from './testSupport';

const unreachable = (origin: string) =>
  `Cannot reach ${origin}. Check your connection or Connection settings and try again.`;

describe('mapCommandError', () => {
  // One raw text per rule, in the table's order.
  it.each([
    ['login', 'auth error: Invalid Credentials', 'Login failed: email or password is incorrect.'],
    ['login', 'Two-Factor required', 'Two-factor authentication is required for this account.'],
    ['login', 'requires2FA', 'Two-factor authentication is required for this account.'],
    ['login_zezi', 'zezi not found', 'Zezi is invalid, expired, or unsupported. Paste the complete Quarrytide link and try again.'],
    ['resolve_zezi', 'Unsupported link format', 'Zezi is invalid, expired, or unsupported. Paste the complete Quarrytide link and try again.'],
    ['enqueue_upload_many', 'Coming soon: use the Website Uploader', 'Uploads are not available for this room or share link.'],
    ['login_zezi', 'invalid password', 'Zezi password is missing or incorrect.'],
    ['login_zezi', 'password required', 'Zezi password is missing or incorrect.'],
    ['list_rooms', 'room access denied', 'Access denied for this room or link scope.'],
    ['list_rooms', 'HTTP 403 Forbidden', 'Access denied for this room or link scope.'],
    ['list_rooms', 'authentication required', 'Session expired or unauthorized. Please sign in again.'],
    ['list_rooms', 'Unauthorized', 'Session expired or unauthorized. Please sign in again.'],
    ['list_files', 'error decoding response body', 'The file list could not be loaded. Update Lanternwick and try again.'],
    ['list_rooms', 'error decoding response body', 'The server returned data this version of Lanternwick could not read. Update the app and try again.'],
    ['enqueue_download', 'Read-only file system (os error 30)', 'Selected destination is read-only. Pick a writable folder in your home directory.'],
    ['enqueue_download', 'create destination failed: denied', 'Cannot write to the selected download folder. Choose a writable folder (for example your Downloads folder).'],
    ['queue_status', 'stale partial download', 'A stale partial download was discarded and the transfer restarted cleanly.'],
    ['list_rooms', 'invalid peer certificate', 'A secure connection could not be established. Check the server certificate and try again.'],
    ['list_rooms', 'TLS handshake eof', 'A secure connection could not be established. Check the server certificate and try again.'],
    ['list_rooms', 'connection refused', unreachable(DEFAULT_SERVER_ORIGIN)],
    ['list_rooms', 'failed to lookup address information', unreachable(DEFAULT_SERVER_ORIGIN)],
    ['list_rooms', 'operation timed out', unreachable(DEFAULT_SERVER_ORIGIN)],
    ['list_rooms', 'Internal Server Error', 'The server could not complete the request. Try again in a moment.'],
    ['list_rooms', 'HTTP 500', 'The server could not complete the request. Try again in a moment.'],
    ['list_files', 'room not found', 'Room was not found for this session scope.'],
  ])('%s: %j', (command, raw, message) => {
    expect(mapCommandError(command, raw)).toBe(message);
  });

  it('lets the earlier rule win', () => {
    expect(mapCommandError('list_rooms', 'forbidden: the request timed out')).toBe(
      'Access denied for this room or link scope.',
    );
    expect(mapCommandError('login', 'invalid credentials: unauthorized')).toBe(
      'Login failed: email or password is incorrect.',
    );
  });

  it('puts the download planner\'s refusals and a bare "not found" into words, whatever the path says', () => {
    expect(
      mapCommandError('enqueue_download', "invalid input: download manifest maps more than one file to '/home/u/Downloads/network-ssl.mov'"),
    ).toBe('Two of the selected files would be saved under the same name in the same folder. Download them separately.');
    expect(mapCommandError('enqueue_download', 'invalid input: download destination already exists: /srv/dns/a.mov')).toBe(
      'The download folder already holds a file or folder of that name. Choose another folder, or move the existing one away.',
    );
    expect(mapCommandError('retry_all_failed', ' Not Found ')).toBe(
      'The server could not find this room or file. It may have been removed, or this session can no longer see it.',
    );
  });

  it('shows any other "not found" as raw text except for list_files, and an empty text as "Request failed."', () => {
    expect(mapCommandError('list_rooms', 'Room not found')).toBe('Room not found');
    expect(mapCommandError('x', 'state error: busy')).toBe('state error: busy');
    expect(mapCommandError('x', '')).toBe('Request failed.');
  });
});

describe('the origin of the unreachable-server message', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    resetReportedOrigin();
  });

  it('names the stored origin outside the desktop application', () => {
    const w = stubWindow();
    w.localStorage.setItem(BACKEND_SERVER_URL_KEY, 'https://mine.example');
    expect(mapCommandError('list_rooms', 'dns error')).toBe(unreachable('https://mine.example'));
  });

  it('names the origin of the last backend-settings answer inside it, else the default', async () => {
    let origin = 'https://native.example';
    const w = stubWindow({
      desktop: (cmd) => (cmd.endsWith('backend_settings') ? { serverUrl: origin, defaultServerUrl: DEFAULT_SERVER_ORIGIN, isDefault: false } : null),
    });
    // the fallback's key means nothing to the desktop application
    w.localStorage.setItem(BACKEND_SERVER_URL_KEY, 'https://stale.example');
    expect(mapCommandError('list_rooms', 'network unreachable')).toBe(unreachable(DEFAULT_SERVER_ORIGIN));
    await invokeCommand('get_backend_settings');
    expect(mapCommandError('list_rooms', 'network unreachable')).toBe(unreachable('https://native.example'));
    origin = 'https://second.example';
    await invokeCommand('set_backend_settings', { input: { serverUrl: origin } });
    expect(mapCommandError('list_rooms', 'network unreachable')).toBe(unreachable('https://second.example'));
  });
});

describe('toClientCommandError and describeError', () => {
  it('keep the raw text exactly and map the message', () => {
    const e = toClientCommandError('login', new Error('invalid credentials'));
    expect(e).toBeInstanceOf(ClientCommandError);
    expect(e).toBeInstanceOf(Error);
    expect([e.name, e.command, e.rawMessage, e.message]).toEqual([
      'ClientCommandError',
      'login',
      'invalid credentials',
      'Login failed: email or password is incorrect.',
    ]);
    expect(toClientCommandError('list_rooms', 'plain text')).toMatchObject({ rawMessage: 'plain text', message: 'plain text' });
  });

  it('read the three kinds of thrown value', () => {
    expect(describeError(toClientCommandError('login', new Error('invalid credentials')))).toEqual({
      message: 'Login failed: email or password is incorrect.',
      rawMessage: 'invalid credentials',
    });
    expect(describeError(new Error('boom'))).toEqual({ message: 'boom', rawMessage: 'boom' });
    expect(describeError(42)).toEqual({ message: 'Request failed.', rawMessage: '42' });
    expect(describeError(undefined)).toEqual({ message: 'Request failed.', rawMessage: 'undefined' });
  });
});
