// The transfer settings (the push at start, shared with the session restore, then saved from the
// settings dialog), the connection dialog, and "Retry failed".
import { useEffect, useState } from 'react';

import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import { loadTransferSettings, pushStoredTransferSettings, saveTransferSettings, type TransferSettings, useToast } from './deps';
import { retryToastText } from './shellTexts';
import { useStableCallback } from './useStableCallback';

export interface ShellSettings {
  settings: TransferSettings;
  saving: boolean;
  settingsOpen: boolean;
  connectionOpen: boolean;
  setSettingsOpen: (open: boolean) => void;
  setConnectionOpen: (open: boolean) => void;
  saveSettings: (next: TransferSettings) => Promise<void>;
  retrying: boolean;
  retryFailed: () => void;
}

export function useShellSettings(): ShellSettings {
  const { addToast } = useToast();
  const [settings, setSettings] = useState<TransferSettings>(loadTransferSettings);
  const [saving, setSaving] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [connectionOpen, setConnectionOpen] = useState(false);
  const [retrying, setRetrying] = useState(false);

  useEffect(() => {
    pushStoredTransferSettings().then(setSettings, () => undefined);
  }, []);

  const saveSettings = async (next: TransferSettings) => {
    setSaving(true);
    try {
      setSettings(await saveTransferSettings(next));
      setSettingsOpen(false);
      addToast('Transfer settings saved', 'success');
    } catch (error) {
      addToast(describeError(error).message || 'Failed to save transfer settings', 'error');
    } finally {
      setSaving(false);
    }
  };

  const retryFailed = useStableCallback(() => {
    setRetrying(true);
    invokeCommand<unknown>('retry_all_failed')
      .then(
        (answer) => {
          const count = Number(answer);
          if (count > 0) addToast(retryToastText(count), 'success');
          else addToast('No stopped transfers were waiting for retry.', 'info');
        },
        (error: unknown) => addToast(describeError(error).message || 'Retry failed', 'error'),
      )
      .finally(() => setRetrying(false));
  });

  return { settings, saving, settingsOpen, connectionOpen, setSettingsOpen, setConnectionOpen, saveSettings, retrying, retryFailed };
}
