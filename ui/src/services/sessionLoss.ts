// A command refused as unauthorized means the native side could not renew the session (it tries
// a refresh before it answers so): the page has to sign in again. The loss is told as a window
// event, so the one place that owns the session hears it from every command.
import { SESSION_EXPIRED_TEXT, type ClientCommandError } from './errors';

export const SESSION_LOST_EVENT = 'lanternwick-session-lost';

// Their refusals are the sign-in's own answers, shown in its forms.
const SIGN_IN_COMMANDS = new Set([
  'restore_session',
  'login',
  'verify_2fa',
  'resolve_zezi',
  'login_zezi',
  'claim_lanternwick_launch',
  'logout',
]);

export function noteSessionLoss(error: ClientCommandError): void {
  if (error.message !== SESSION_EXPIRED_TEXT || SIGN_IN_COMMANDS.has(error.command)) return;
  if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
  window.dispatchEvent(new CustomEvent(SESSION_LOST_EVENT, { detail: { command: error.command } }));
}

export function onSessionLost(handler: () => void): () => void {
  if (typeof window === 'undefined' || typeof window.addEventListener !== 'function') return () => undefined;
  window.addEventListener(SESSION_LOST_EVENT, handler);
  return () => window.removeEventListener(SESSION_LOST_EVENT, handler);
}
