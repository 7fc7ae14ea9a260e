// The origin that the "Cannot reach ..." message names. Inside the desktop application nothing
// writes the web fallback's stored origin, so naming it would show the built-in default even when
// the native side talks to another server; there the message names the origin of the latest
// get_backend_settings / set_backend_settings answer instead (the default until one arrives).
// Outside the desktop application it is the fallback's own `currentServerOrigin`.
import { isDesktopRuntime } from '../bridge/contract';
import { DEFAULT_SERVER_ORIGIN, currentServerOrigin } from './serverUrl';

let desktopOrigin: string | null = null;

// Called by invokeCommand with every successful desktop answer; only the two backend-settings
// commands carry the origin in use.
export function noteCommandAnswer(command: string, answer: unknown): void {
  if (command !== 'get_backend_settings' && command !== 'set_backend_settings') return;
  if (answer === null || typeof answer !== 'object') return;
  const url = (answer as { serverUrl?: unknown }).serverUrl;
  if (typeof url === 'string' && url.trim() !== '') desktopOrigin = url.trim();
}

export function reportedServerOrigin(): string {
  if (isDesktopRuntime()) return desktopOrigin ?? DEFAULT_SERVER_ORIGIN;
  return currentServerOrigin();
}

// Tests only: forget the noted origin.
export function resetReportedOrigin(): void {
  desktopOrigin = null;
}
