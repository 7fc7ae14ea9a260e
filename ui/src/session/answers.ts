// Readers of the session commands' answers. The native side answers JSON whose optional values may
// be null or missing; these turn it into what the screens use, or fail with the user-facing text.
import type { LanternwickClaim } from '../bridge/contract';
import { toClientCommandError } from '../services/errors';

export type SessionType = 'none' | 'account' | 'zezi';

export interface ZeziActor {
  roomId?: string | null;
  scopeKey?: string | null;
  subroomId?: string | null;
  reviewRoomId?: string | null;
  canUpload?: boolean | null;
  canDownload?: boolean | null;
  [key: string]: unknown;
}

export interface ZeziLoginResult {
  roomId: string;
  actor: ZeziActor;
  label: string;
  storageBackend: string;
}

export type { LanternwickClaim };

export type LoginResult = { requires2FA: true; pendingToken: string } | { requires2FA: false };

export interface RestoredSession {
  sessionType: 'account' | 'zezi';
  label: string;
  email: string | null;
  resumedTransfers: number;
}

export const DEFAULT_LAUNCH_LABEL = 'Lanternwick download';

function obj(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

// A second step is asked for only with a token to finish it. The native side holds no session
// when the service asks for a second step without a token, so that answer is a failed sign-in
// rather than a completed one.
export function readLoginAnswer(answer: unknown): LoginResult {
  const a = obj(answer);
  if (a.requires2FA === true) {
    const pendingToken = nonEmptyText(a.pendingToken);
    if (pendingToken === null) {
      throw toClientCommandError('login', 'two-factor required, but the service sent no pending token');
    }
    return { requires2FA: true, pendingToken };
  }
  return { requires2FA: false };
}

// The native side answers `sessionKept: false` when "Keep me signed in" was asked but the secret
// store could not keep the session (it failed or did not answer in time): the sign-in holds for
// this run only, and the user is told so.
export const SESSION_NOT_KEPT_TEXT =
  'Signed in for this session only: the system keyring did not keep your sign-in, so you will be asked to sign in again next time.';

export function sessionNotKept(answer: unknown): boolean {
  return obj(answer).sessionKept === false;
}

export function readZeziLoginAnswer(answer: unknown): ZeziLoginResult {
  const a = obj(answer);
  const actor = obj(a.actor) as ZeziActor;
  const roomId = nonEmptyText(actor.roomId);
  if (roomId === null) throw new Error('Zezi session missing room scope.');
  const label = nonEmptyText(a.label) ?? nonEmptyText(actor.scopeKey) ?? 'Scoped Zezi';
  const storageBackend = nonEmptyText(a.storageBackend) ?? 'bunny';
  return { roomId, actor, label, storageBackend };
}

export function readClaimAnswer(answer: unknown): { claim: LanternwickClaim; label: string } {
  const claim = obj(obj(answer).claim) as LanternwickClaim;
  if (nonEmptyText(claim.roomId) === null) {
    throw new Error('Lanternwick launch response missing room scope.');
  }
  return { claim, label: nonEmptyText(claim.label) ?? DEFAULT_LAUNCH_LABEL };
}

// Null when nothing was restored.
export function readRestoreAnswer(answer: unknown): RestoredSession | null {
  const a = obj(answer);
  if (a.restored !== true) return null;
  const resumed =
    typeof a.resumedTransfers === 'number' && Number.isFinite(a.resumedTransfers) ? a.resumedTransfers : 0;
  if (a.sessionType === 'zezi') {
    const label = typeof a.label === 'string' ? a.label : DEFAULT_LAUNCH_LABEL;
    return { sessionType: 'zezi', label, email: '', resumedTransfers: resumed };
  }
  return {
    sessionType: 'account',
    label: '',
    email: typeof a.email === 'string' ? a.email : null,
    resumedTransfers: resumed,
  };
}

export function resumedTransfersText(count: number): string | null {
  if (!(count > 0)) return null;
  return `Resumed ${count} interrupted transfer${count === 1 ? '' : 's'}.`;
}
