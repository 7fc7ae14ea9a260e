// The web fallback's HTTP call to the service. Every failure is a ClientCommandError labelled with
// the command, mapped like a native error.
import { ClientCommandError, mapCommandError, toClientCommandError } from './errors';
import { currentServerOrigin } from './serverUrl';
import { readAccessToken } from './webFallbackTokens';

export const API_PREFIX = '/api/desktop-transfer/v1';

// An identifier (room, download, media id) as exactly one path segment. encodeURIComponent leaves
// "." and ".." as they are, and the URL parser would then resolve them, sending the request (and
// its bearer token) to another endpoint; an empty id would drop the segment. All three are refused
// before any path is built, with the native encoder's texts.
export function encodePathSegment(identifier: unknown, label: string): string {
  const id = identifier === undefined || identifier === null ? '' : String(identifier);
  let refusal: string | null = null;
  if (id === '') refusal = 'invalid input: identifier cannot be empty';
  else if (id === '.' || id === '..') refusal = 'invalid input: identifier cannot be "." or ".."';
  if (refusal !== null) throw new ClientCommandError(label, refusal, mapCommandError(label, refusal));
  return encodeURIComponent(id);
}

// A JSON body; keys whose value is undefined are left out by JSON.stringify.
export function jsonBody(value: Record<string, unknown>): string {
  return JSON.stringify(value);
}

function errorText(body: unknown, status: number): string {
  if (body !== null && typeof body === 'object' && !Array.isArray(body)) {
    const error = (body as Record<string, unknown>).error;
    if (error !== undefined && error !== null) return String(error);
  }
  return `HTTP ${status}`;
}

async function readJson(response: Response): Promise<unknown> {
  try {
    const text = await response.text();
    return text === '' ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

// Sends a request and answers its JSON body; refusals carry the body's "error" text, or
// "HTTP {status}" when there is none.
export async function sendJson(url: string, init: RequestInit, label: string): Promise<{ status: number; body: unknown }> {
  let response: Response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    throw toClientCommandError(label, error);
  }
  const body = await readJson(response);
  if (response.status < 200 || response.status > 299) {
    const raw = errorText(body, response.status);
    throw new ClientCommandError(label, raw, mapCommandError(label, raw));
  }
  return { status: response.status, body };
}

export async function apiFetch<T = unknown>(
  path: string,
  options: RequestInit = {},
  withAuth = true,
  label = 'api_fetch',
): Promise<T> {
  const headers = new Headers(options.headers);
  if (!headers.has('content-type') && options.body !== undefined && options.body !== null && !(options.body instanceof Blob)) {
    headers.set('content-type', 'application/json');
  }
  if (withAuth) {
    const token = readAccessToken();
    if (token !== '') headers.set('authorization', `Bearer ${token}`);
  }
  const { body } = await sendJson(currentServerOrigin() + path, { ...options, headers }, label);
  if (body === null || typeof body !== 'object') {
    throw new ClientCommandError(label, 'Invalid JSON response body', mapCommandError(label, 'error decoding response body'));
  }
  return body as T;
}
