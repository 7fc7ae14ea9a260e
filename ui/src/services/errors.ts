// How a failed command reaches the screens: a ClientCommandError carrying the command, the raw
// text exactly as raised and the user message the mapping table gives for it.
import { reportedServerOrigin } from './reportedOrigin';

export class ClientCommandError extends Error {
  readonly command: string;
  readonly rawMessage: string;

  constructor(command: string, rawMessage: string, message: string) {
    super(message);
    this.name = 'ClientCommandError';
    this.command = command;
    this.rawMessage = rawMessage;
  }
}

export interface ErrorDisplay {
  message: string;
  rawMessage: string;
}

export const SESSION_EXPIRED_TEXT = 'Session expired or unauthorized. Please sign in again.';
export const LINK_HINT = 'Paste the complete Quarrytide link and try again.';
export const UPLOADS_UNAVAILABLE_TEXT = 'Uploads are not available for this room or share link.';

const has = (text: string, ...needles: string[]) => needles.some((n) => text.includes(n));

// The download planner's refusals quote a path, and a path may hold any of the words the rules
// below look for ("ssl", "network"): these two are tried first.
const PLANNER_TEXTS: ReadonlyArray<readonly [string, string]> = [
  [
    'download manifest maps more than one file to',
    'Two of the selected files would be saved under the same name in the same folder. Download them separately.',
  ],
  [
    'download destination already exists',
    'The download folder already holds a file or folder of that name. Choose another folder, or move the existing one away.',
  ],
];

export const DISK_FULL_TEXT = 'There is not enough free space on the disk. Free some space on it, then retry.';

// The engine's error kinds, told by the kind's own words at the start of the text (the rest may
// quote a path or the service's message, so it is not looked into), or by the system's words for
// a full disk anywhere in it. The engine's text stays for the details.
function engineKindMessage(text: string): string | null {
  const t = text.trim();
  if (t.startsWith('disk full') || has(t, 'no space left on device', 'os error 28')) return DISK_FULL_TEXT;
  if (t.startsWith('circuit breaker open') || t === 'circuit open') {
    return 'The service is not answering right now. Transfers wait and go on by themselves; try again in a minute.';
  }
  if (t.startsWith('rate limited')) return 'The service is busy and asked the app to slow down. Wait a moment, then try again.';
  const server = /^server error (5\d\d)\b/.exec(t);
  if (server && !t.includes('internal server error')) {
    return `The service had a problem (error ${server[1]}). Try again in a moment.`;
  }
  if (t.startsWith('quota exceeded')) {
    return "The storage quota of this room or account is used up. Remove files there or ask the room's owner for more space, then retry.";
  }
  if (t.startsWith('checksum mismatch')) {
    return 'The downloaded file did not match the one in the room and was not kept. Retry the download.';
  }
  if (t === 'offline') return 'The computer is offline. Transfers wait for the network and go on by themselves.';
  return null;
}

// After the rules that name a file system cause more closely (read-only, the download folder).
function ioMessage(text: string): string | null {
  if (!text.trim().startsWith('io error')) return null;
  return 'The app could not read or write a file on this computer. Check that the file or folder is still there and that you may write to it, then retry.';
}

export function mapCommandError(command: string, raw: string): string {
  const text = raw.toLowerCase();
  for (const [needle, message] of PLANNER_TEXTS) {
    if (text.includes(needle)) return message;
  }
  const engine = engineKindMessage(text);
  if (engine !== null) return engine;
  if (has(text, 'invalid credentials')) return 'Login failed: email or password is incorrect.';
  if (has(text, 'two-factor required', 'requires2fa')) {
    return 'Two-factor authentication is required for this account.';
  }
  if (has(text, 'zezi not found', 'unsupported link format')) {
    return `Zezi is invalid, expired, or unsupported. ${LINK_HINT}`;
  }
  if (text.includes('coming soon') && text.includes('website uploader')) {
    return UPLOADS_UNAVAILABLE_TEXT;
  }
  if (has(text, 'password required', 'invalid password')) {
    return 'Zezi password is missing or incorrect.';
  }
  if (has(text, 'room access denied', 'forbidden')) return 'Access denied for this room or link scope.';
  if (has(text, 'authentication required', 'unauthorized')) return SESSION_EXPIRED_TEXT;
  if (has(text, 'error decoding response body')) {
    return command === 'list_files'
      ? 'The file list could not be loaded. Update Lanternwick and try again.'
      : 'The server returned data this version of Lanternwick could not read. Update the app and try again.';
  }
  if (has(text, 'read-only file system', 'os error 30')) {
    return 'Selected destination is read-only. Pick a writable folder in your home directory.';
  }
  if (has(text, 'create destination failed')) {
    return 'Cannot write to the selected download folder. Choose a writable folder (for example your Downloads folder).';
  }
  if (has(text, 'stale partial download')) {
    return 'A stale partial download was discarded and the transfer restarted cleanly.';
  }
  const io = ioMessage(text);
  if (io !== null) return io;
  if (has(text, 'certificate', 'tls', 'ssl')) {
    return 'A secure connection could not be established. Check the server certificate and try again.';
  }
  if (has(text, 'connection refused', 'dns', 'failed to lookup address', 'timed out', 'network')) {
    return `Cannot reach ${reportedServerOrigin()}. Check your connection or Connection settings and try again.`;
  }
  if (has(text, 'internal server error', 'http 500')) {
    return 'The server could not complete the request. Try again in a moment.';
  }
  if (text.includes('not found') && command === 'list_files') {
    return 'Room was not found for this session scope.';
  }
  // The service's bare 404, as a transfer or a retry reports it.
  if (text.trim() === 'not found') {
    return 'The server could not find this room or file. It may have been removed, or this session can no longer see it.';
  }
  return raw === '' ? 'Request failed.' : raw;
}

function rawTextOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  return String(value);
}

export function toClientCommandError(command: string, value: unknown): ClientCommandError {
  const raw = rawTextOf(value);
  return new ClientCommandError(command, raw, mapCommandError(command, raw));
}

export function describeError(value: unknown): ErrorDisplay {
  if (value instanceof ClientCommandError) {
    return { message: value.message, rawMessage: value.rawMessage };
  }
  if (value instanceof Error) return { message: value.message, rawMessage: value.message };
  return { message: 'Request failed.', rawMessage: String(value) };
}
