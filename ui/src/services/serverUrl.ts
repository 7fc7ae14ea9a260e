// The server-URL check and the origin the front end talks to outside the desktop application.
import { readStored, removeStored } from './storage';

export const DEFAULT_SERVER_HOST = 'app.quarrytide.example';
export const DEFAULT_SERVER_ORIGIN = `https://${DEFAULT_SERVER_HOST}`;
export const BACKEND_SERVER_URL_KEY = 'xqlink_backend_server_url';

const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

export function normalizeServerUrl(input: string): string {
  const text = input.trim();
  if (text === '') throw new Error('Server URL is required.');
  let url: URL;
  try {
    url = new URL(text);
  } catch (error) {
    throw new Error(`Server URL is invalid: ${error instanceof Error ? error.message : String(error)}`);
  }
  const scheme = url.protocol.replace(/:$/, '');
  if (scheme !== 'http' && scheme !== 'https') {
    throw new Error(`Unsupported server protocol '${scheme}'.`);
  }
  const host = url.hostname.toLowerCase();
  if (scheme === 'http' && !LOCAL_HOSTS.has(host)) {
    throw new Error('Connection URLs require HTTPS outside this computer.');
  }
  if (url.username !== '' || url.password !== '') {
    throw new Error('Server URL cannot include credentials.');
  }
  // The serialised URL keeps an empty query or fragment ("https://host/?"), which search and hash
  // report as empty; anything after the origin's "/" is more than an origin.
  if (url.href !== `${url.origin}/`) {
    throw new Error('Server URL must be a root server origin.');
  }
  return url.origin;
}

export function currentServerOrigin(): string {
  const stored = readStored(BACKEND_SERVER_URL_KEY);
  if (stored !== null) {
    try {
      return normalizeServerUrl(stored);
    } catch {
      removeStored(BACKEND_SERVER_URL_KEY);
    }
  }
  return DEFAULT_SERVER_ORIGIN;
}
