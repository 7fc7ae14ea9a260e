// Deep links as the session hands them on: the raw "deep-link-open" payload (or an entry of the
// start list) cleaned into one shape, and the key that makes the same link count once whether it
// arrives as an event, in the start list, or both.

export type IntentAction = 'login' | 'room' | 'review' | 'download';

export interface DeepLinkIntent {
  action: IntentAction;
  slug: string | null;
  subroom: string | null;
  token: string | null;
  server: string | null;
  launchToken: string | null;
  mediaIds: string[];
  rawUrl?: string;
}

const ACTIONS: readonly IntentAction[] = ['login', 'room', 'review', 'download'];

// How many recent keys are remembered; a link older than that is accepted again.
export const RECENT_INTENT_KEYS = 25;

function field(raw: unknown, name: string): unknown {
  return raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>)[name] : undefined;
}

function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return '';
}

function textOrNull(value: unknown): string | null {
  const text = textOf(value);
  return text === '' ? null : text;
}

function mediaIdsOf(raw: unknown): string[] {
  const ids = field(raw, 'mediaIds');
  if (!Array.isArray(ids)) return [];
  return ids.map(textOf).filter((id) => id !== '');
}

export function intentKey(raw: unknown): string {
  const rawUrl = textOf(field(raw, 'rawUrl'));
  if (rawUrl !== '') return rawUrl;
  return [
    textOf(field(raw, 'action')),
    textOf(field(raw, 'server')),
    textOf(field(raw, 'launchToken')),
    textOf(field(raw, 'slug')),
    textOf(field(raw, 'token')),
    mediaIdsOf(raw).join(','),
  ].join('|');
}

// The action as given (for the warning text); empty when missing.
export function rawActionOf(raw: unknown): string {
  return textOf(field(raw, 'action'));
}

export function supportedAction(raw: unknown): IntentAction | null {
  const action = rawActionOf(raw).toLowerCase();
  return (ACTIONS as readonly string[]).includes(action) ? (action as IntentAction) : null;
}

// Null when the action is not one the front end handles.
export function cleanIntent(raw: unknown): DeepLinkIntent | null {
  const action = supportedAction(raw);
  if (action === null) return null;
  const intent: DeepLinkIntent = {
    action,
    slug: textOrNull(field(raw, 'slug')),
    subroom: textOrNull(field(raw, 'subroom')),
    token: textOrNull(field(raw, 'token')),
    server: textOrNull(field(raw, 'server')),
    launchToken: textOrNull(field(raw, 'launchToken')),
    mediaIds: mediaIdsOf(raw),
  };
  const rawUrl = textOrNull(field(raw, 'rawUrl'));
  if (rawUrl !== null) intent.rawUrl = rawUrl;
  return intent;
}

// Records a key in the recent list (oldest first). Answers false when the key was already there,
// leaving the list as it was.
export function rememberIntentKey(recent: string[], key: string): boolean {
  if (recent.includes(key)) return false;
  recent.push(key);
  while (recent.length > RECENT_INTENT_KEYS) recent.shift();
  return true;
}

// A second launch hands its link to the page twice (as its arguments and through the deep-link
// facility), so a refused link arrives as two identical errors back to back: the second one within
// this window is the same link, not the user opening it again.
export const REPEATED_ERROR_WINDOW_MS = 2000;

// True when `key` was seen less than the window before `now`; records `now` for it otherwise.
export function repeatsRecentError(recent: Map<string, number>, key: string, now: number): boolean {
  for (const [seen, at] of recent) {
    if (now - at >= REPEATED_ERROR_WINDOW_MS) recent.delete(seen);
  }
  if (recent.has(key)) return true;
  recent.set(key, now);
  return false;
}

// A download intent AppRoot may claim: it carries both the server and the launch token.
export function isClaimableDownload(intent: DeepLinkIntent | null): intent is DeepLinkIntent & {
  server: string;
  launchToken: string;
} {
  return (
    intent !== null &&
    intent.action === 'download' &&
    intent.server !== null &&
    intent.server.trim() !== '' &&
    intent.launchToken !== null &&
    intent.launchToken.trim() !== ''
  );
}
