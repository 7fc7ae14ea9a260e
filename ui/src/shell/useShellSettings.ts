// The transfer settings (the push at start, shared with the session restore, then saved from the
// settings dialog), the connection dialog, and "Retry failed".
import { useEffect, useRef, useState } from 'react';

import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import { loadTransferSettings, pushStoredTransferSettings, saveTransferSettings, type TransferSettings, useToast } from './deps';
import type { TransferControls } from '../transfers/useTransfers';
import { retryableIds, retryFailureText, settleRetried } from './retryWatch';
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

export function useShellSettings(transfers: Pick<TransferControls, 'store' | 'markRequeued'>): ShellSettings {
  const { addToast } = useToast();
  const [settings, setSettings] = useState<TransferSettings>(loadTransferSettings);
  const [saving, setSaving] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [connectionOpen, setConnectionOpen] = useState(false);
  const [retrying, setRetrying] = useState(false);
  // The transfers the last retries requeued, until each has run, failed again or gone.
  const retried = useRef(new Set<string>());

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

  // Told by the store rather than rendered with the queue: the shell does not render for progress.
  const { store, markRequeued } = transfers;
  useEffect(() => {
    let rows = store.state.rows;
    return store.subscribe(() => {
      if (store.state.rows === rows) return;
      rows = store.state.rows;
      const failed = settleRetried(retried.current, rows);
      if (failed.length === 0) return;
      const { message, detail } = retryFailureText(failed);
      addToast(message, 'error', undefined, detail);
    });
  }, [store, addToast]);

  const retryFailed = useStableCallback(() => {
    setRetrying(true);
    const ids = retryableIds(store.state.rows);
    invokeCommand<unknown>('retry_all_failed')
      .then(
        (answer) => {
          const count = Number(answer);
          if (count > 0) {
            markRequeued(ids);
            for (const id of ids) retried.current.add(id);
            // Started, not done: how it ends is told when the queue shows it.
            addToast(retryToastText(count), 'info');
          } else {
            addToast('No stopped transfers were waiting for retry.', 'info');
          }
        },
        (error: unknown) => addToast(describeError(error).message || 'Retry failed', 'error'),
      )
      .finally(() => setRetrying(false));
  });

  return { settings, saving, settingsOpen, connectionOpen, setSettingsOpen, setConnectionOpen, saveSettings, retrying, retryFailed };
}
