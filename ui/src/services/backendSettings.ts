// The server origin the application talks to, as the Connection settings show and change it.
import { invokeCommand } from './invoke';

export interface BackendSettingsView {
  serverUrl: string;
  defaultServerUrl: string;
  isDefault: boolean;
}

export function getBackendSettings(): Promise<BackendSettingsView> {
  return invokeCommand<BackendSettingsView>('get_backend_settings');
}

// The native side checks and normalises the URL; outside the desktop the fallback runs the same
// server-URL check. Either way a refused URL rejects with the check's message.
export function setBackendSettings(url: string): Promise<BackendSettingsView> {
  return invokeCommand<BackendSettingsView>('set_backend_settings', { input: { serverUrl: url } });
}
