// Subscriptions to the shell's events and the deep links that were waiting at start. A
// subscription never fails: where the shell refuses the listen (as everywhere outside the desktop
// application) it resolves to an unsubscriber that does nothing.
import { bridgeListen, isDesktopRuntime } from '../bridge/contract';
import { invokeCommand } from './invoke';

export type TransferProgressState =
  | 'Queued'
  | 'Running'
  | 'Finalizing'
  | 'Paused'
  | 'Completed'
  | 'Failed'
  | 'Cancelled';

// The one payload of the system with snake_case keys.
export interface TransferProgress {
  transfer_id: string;
  state: TransferProgressState;
  bytes_transferred: number;
  total_bytes: number;
  speed_bps: number;
  eta_seconds: number | null;
  chunks_completed: number;
  chunks_total: number;
}

export type DeepZeziAction = 'login' | 'room' | 'review' | 'download';

// A parsed deep link as the shell sends it; the session provider cleans it before use.
export interface DeepZeziIntent {
  action: DeepZeziAction;
  slug: string | null;
  subroom: string | null;
  token: string | null;
  server: string | null;
  launchToken: string | null;
  mediaIds: string[];
  rawUrl: string;
}

export type Unsubscribe = () => void;

const doNothing: Unsubscribe = () => undefined;

async function subscribe(event: string, deliver: (payload: unknown) => void): Promise<Unsubscribe> {
  try {
    return await bridgeListen(event, deliver);
  } catch {
    return doNothing;
  }
}

export function onTransferProgress(handler: (progress: TransferProgress) => void): Promise<Unsubscribe> {
  return subscribe('transfer-progress', (payload) => handler(payload as TransferProgress));
}

// The service's reachability as the shell reports it: whether the computer is online (the health
// probe's verdict) and the circuit breaker's state.
export interface NetworkStatus {
  online: boolean;
  circuit: 'closed' | 'open' | 'halfOpen';
}

function readNetworkStatus(payload: unknown): NetworkStatus | null {
  const online = textField(payload, 'online');
  if (online !== 'online' && online !== 'offline') return null;
  const circuit = textField(payload, 'circuit');
  return { online: online === 'online', circuit: circuit === 'open' || circuit === 'halfOpen' ? circuit : 'closed' };
}

// "network-status-change": sent at the shell's start and after every change; a payload that is
// not one is dropped.
export function onNetworkStatusChange(handler: (status: NetworkStatus) => void): Promise<Unsubscribe> {
  return subscribe('network-status-change', (payload) => {
    const status = readNetworkStatus(payload);
    if (status !== null) handler(status);
  });
}

export function onDeepZeziOpen(handler: (intent: DeepZeziIntent) => void): Promise<Unsubscribe> {
  return subscribe('deep-link-open', (payload) => handler(payload as DeepZeziIntent));
}

function textField(payload: unknown, key: string): string | null {
  if (payload === null || typeof payload !== 'object') return null;
  const value = (payload as Record<string, unknown>)[key];
  return typeof value === 'string' ? value : null;
}

// The shell has already replaced the link's secret query values in rawUrl.
export function onDeepZeziError(handler: (rawUrl: string, reason: string) => void): Promise<Unsubscribe> {
  return subscribe('deep-link-error', (payload) => {
    const reason = textField(payload, 'reason');
    handler(textField(payload, 'rawUrl') ?? '', reason === null || reason === '' ? 'Unknown error' : reason);
  });
}

export async function fetchPendingDeepZeziIntents(): Promise<DeepZeziIntent[]> {
  if (!isDesktopRuntime()) return [];
  try {
    const intents = await invokeCommand<unknown>('current_deep_zezi_intents');
    return Array.isArray(intents) ? (intents as DeepZeziIntent[]) : [];
  } catch (error) {
    console.warn('current_deep_zezi_intents failed', error);
    return [];
  }
}
