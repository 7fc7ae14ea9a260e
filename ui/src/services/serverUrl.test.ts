import { afterEach, describe, expect, it, vi } from 'vitest';

import { BACKEND_SERVER_URL_KEY, DEFAULT_SERVER_ORIGIN, currentServerOrigin, normalizeServerUrl } from './serverUrl';
import { stubWindow } from './testSupport';

describe('normalizeServerUrl', () => {
  it.each([
    ['  https://Host.Example/  ', 'https://host.example'],
    ['https://host.example:8443', 'https://host.example:8443'],
    ['https://host.example:443/', 'https://host.example'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
    ['http://LOCALHOST:3000/', 'http://localhost:3000'],
    ['http://[::1]:9000', 'http://[::1]:9000'],
  ])('accepts %j as %j', (input, origin) => {
    expect(normalizeServerUrl(input)).toBe(origin);
  });

  it.each([
    ['   ', 'Server URL is required.'],
    ['ftp://host.example', "Unsupported server protocol 'ftp'."],
    ['http://host.example', 'Connection URLs require HTTPS outside this computer.'],
    ['http://127.0.0.2:8080', 'Connection URLs require HTTPS outside this computer.'],
    // the scheme is checked before the credentials, the credentials before the path
    ['http://user:pw@host.example/x', 'Connection URLs require HTTPS outside this computer.'],
    ['https://user:pw@host.example/x', 'Server URL cannot include credentials.'],
    ['https://user@host.example', 'Server URL cannot include credentials.'],
    ['https://host.example/app', 'Server URL must be a root server origin.'],
    ['https://host.example/?x=1', 'Server URL must be a root server origin.'],
    ['https://host.example/?', 'Server URL must be a root server origin.'],
    ['https://host.example/#top', 'Server URL must be a root server origin.'],
  ])('refuses %j with %j', (input, message) => {
    expect(() => normalizeServerUrl(input)).toThrow(new Error(message));
  });

  it("names the parser's failure after a fixed prefix", () => {
    expect(() => normalizeServerUrl('host.example')).toThrow(/^Server URL is invalid: .+/);
    expect(() => normalizeServerUrl('https://')).toThrow(/^Server URL is invalid: /);
  });
});

describe('currentServerOrigin', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('answers the default without a window or a stored origin', () => {
    expect(currentServerOrigin()).toBe(DEFAULT_SERVER_ORIGIN);
    stubWindow();
    expect(currentServerOrigin()).toBe(DEFAULT_SERVER_ORIGIN);
  });

  it('answers a stored origin that passes the check and removes one that does not', () => {
    const w = stubWindow();
    w.localStorage.setItem(BACKEND_SERVER_URL_KEY, 'https://other.example');
    expect(currentServerOrigin()).toBe('https://other.example');
    w.localStorage.setItem(BACKEND_SERVER_URL_KEY, 'http://other.example');
    expect(currentServerOrigin()).toBe(DEFAULT_SERVER_ORIGIN);
    expect(w.localStorage.getItem(BACKEND_SERVER_URL_KEY)).toBeNull();
  });

  it('treats a storage that throws as empty', () => {
    vi.stubGlobal('window', {
      get localStorage(): Storage {
        throw new Error('SecurityError');
      },
    });
    expect(currentServerOrigin()).toBe(DEFAULT_SERVER_ORIGIN);
  });
});
