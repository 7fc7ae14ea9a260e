// Stand-in for the services' backend settings and event subscriptions until they land on main.
import { bridgeListen, isDesktopRuntime } from '../bridge/contract';
import { invokeCommand } from '../services/invoke';

export interface BackendSettingsView {
  serverUrl: string;
  defaultServerUrl: string;
  isDefault: boolean;
}
export const getBackendSettings = () => invokeCommand<BackendSettingsView>('get_backend_settings');
export const setBackendSettings = (url: string) =>
  invokeCommand<BackendSettingsView>('set_backend_settings', { input: { serverUrl: url } });

async function subscribe(event: string, deliver: (payload: unknown) => void): Promise<() => void> {
  try {
    return await bridgeListen(event, deliver);
  } catch {
    return () => undefined;
  }
}
export const onDeepZeziOpen = (h: (intent: unknown) => void) => subscribe('deep-link-open', h);
export const onDeepZeziError = (h: (rawUrl: string, reason: string) => void) =>
  subscribe('deep-link-error', (p) => {
    const o = (p ?? {}) as { rawUrl?: unknown; reason?: unknown };
    h(typeof o.rawUrl === 'string' ? o.rawUrl : '', typeof o.reason === 'string' && o.reason !== '' ? o.reason : 'Unknown error');
  });
export async function fetchPendingDeepZeziIntents(): Promise<unknown[]> {
  if (!isDesktopRuntime()) return [];
  try {
    const list = await invokeCommand<unknown>('current_deep_zezi_intents');
    return Array.isArray(list) ? list : [];
  } catch (error) {
    console.warn('current_deep_zezi_intents failed', error);
    return [];
  }
}
