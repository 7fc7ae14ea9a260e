// The page's side of the desktop shell's bridge. This file is the whole contract the shell serves:
//
// - A call is window.webkit.messageHandlers.lanternwick.postMessage({cmd, args}). Its promise
//   resolves with the answer as JSON text, which is parsed here, or rejects with the command's
//   failure text (an Error whose message is that text; a bare text is accepted too).
// - The shell calls window.__lanternwickEmit(event, payloadText) for every event the page listens
//   to; the payload is JSON text.
// - The page starts and stops hearing an event with the calls "plugin:event|listen" and
//   "plugin:event|unlisten", both with {event}. The shell counts them, so every subscriber
//   listens and unlistens for itself.
//
// Outside the desktop application none of these objects exist (`isDesktopRuntime` is false).

// ---- Records the native side hands the page (its answers, read defensively).

// A room as list_rooms lists it; link sessions seed the shell with records of the same shape. A
// list entry's `id` keys the sidebar and the selection; commands take its `roomId` (for a subroom
// the `id` is made up, see shell/ids.ts).
export interface RoomSummary {
  id: string;
  roomId: string;
  name: string;
  slug: string;
  accessLevel?: string | null;
  updatedAt?: string;
  reviewRoomId?: string | null;
  storageBackend?: string | null;
  viewerCanUpload?: boolean;
  viewerCanDownload?: boolean;
  subroomId?: string | null;
  subroomSlug?: string | null;
  subroomName?: string | null;
  thumbnailUrl?: string | null;
  fileCount?: number | null;
  storageBytes?: number | null;
  isActive?: boolean;
  deletedAt?: string | null;
}

// The record of a launch claim (no token ever travels with it).
export interface LanternwickClaim {
  roomId: string;
  label?: string | null;
  reviewRoomId?: string | null;
  storageBackend?: string | null;
  mediaIds?: string[] | null;
  folderPath?: string | null;
  displayFolderPath?: string | null;
  [key: string]: unknown;
}

export interface BridgeMessage {
  cmd: string;
  args: Record<string, unknown>;
}

interface MessageHandler {
  postMessage(message: BridgeMessage): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { lanternwick?: MessageHandler } };
    __lanternwickEmit?: (event: string, payloadText: string) => void;
  }
}

export const LISTEN_COMMAND = 'plugin:event|listen';
export const UNLISTEN_COMMAND = 'plugin:event|unlisten';

function handler(): MessageHandler | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.webkit?.messageHandlers?.lanternwick;
}

export function isDesktopRuntime(): boolean {
  return typeof handler()?.postMessage === 'function';
}

function failureText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason === 'object' && 'message' in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

// Sends one call and answers the parsed JSON value. Rejects with an Error carrying the shell's
// failure text exactly.
export async function bridgeCall(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const target = handler();
  if (!target) throw new Error('The desktop bridge is not available');
  let answer: unknown;
  try {
    answer = await target.postMessage({ cmd, args });
  } catch (reason) {
    throw new Error(failureText(reason));
  }
  if (typeof answer !== 'string') return answer ?? null;
  if (answer === '') return null;
  return JSON.parse(answer) as unknown;
}

type EventHandler = (payload: unknown) => void;
const handlers = new Map<string, Set<EventHandler>>();

function receive(event: string, payloadText: string): void {
  const set = handlers.get(event);
  if (!set || set.size === 0) return;
  let payload: unknown = null;
  try {
    payload = payloadText === '' ? null : JSON.parse(payloadText);
  } catch {
    payload = payloadText;
  }
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (error) {
      console.warn('event handler failed', event, error);
    }
  }
}

function installReceiver(): void {
  if (typeof window === 'undefined' || window.__lanternwickEmit === receive) return;
  // The prototype is frozen in the shell, but window's own properties stay writable.
  window.__lanternwickEmit = receive;
}

// Subscribes to a shell event. Resolves with the unsubscriber once the shell has accepted the
// listen; rejects when it refuses (or outside the desktop application).
export async function bridgeListen(event: string, h: EventHandler): Promise<() => void> {
  installReceiver();
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  // One entry per subscription, even when the same function subscribes twice. It is in place
  // before the shell is asked, so nothing the shell sends right after accepting is missed.
  const entry: EventHandler = (payload) => h(payload);
  set.add(entry);
  try {
    await bridgeCall(LISTEN_COMMAND, { event });
  } catch (error) {
    set.delete(entry);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    handlers.get(event)?.delete(entry);
    void bridgeCall(UNLISTEN_COMMAND, { event }).catch(() => undefined);
  };
}
