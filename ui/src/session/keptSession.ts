// Whether the native side keeps a session for the next start: set by a sign-in it keeps (an
// account with "Keep me signed in", a launch claim) and by a restored session, cleared by signing
// out. A restore that finds nothing while it is set means the kept session has ended (it expired,
// or the service no longer knows it), which the sign-in screen then says.
import { readStored, removeStored, writeStored } from '../services/storage';

const KEY = 'lanternwick-session-kept';

export const KEPT_SESSION_ENDED_TEXT = 'Your saved sign-in has ended. Please sign in again.';

export function wasSessionKept(): boolean {
  return readStored(KEY) === '1';
}

export function markSessionKept(kept: boolean): void {
  if (kept) writeStored(KEY, '1');
  else removeStored(KEY);
}
