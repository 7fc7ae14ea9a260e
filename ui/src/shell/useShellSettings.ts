// The transfer settings (the push at start, shared with the session restore, then saved from the
// settings dialog), the connection dialog, and "Retry failed".
import { useEffect, useRef, useState } from 'react';

import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import { loadTransferSettings, pushStoredTransferSettings, saveTransferSettings, type TransferSettings, useToast } from './deps';
import type { TransferControls } from '../transfers/useTransfers';
import { REASON_WAIT_MS, retryableIds, retryFailureToasts, settleRetried } from './retryWatch';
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
  // Those among them that failed again and have not shown a reason yet, since when.
  const awaitingReason = useRef(new Map<string, number>());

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
    let recheck: ReturnType<typeof setTimeout> | undefined;
    const settle = () => {
      const failed = settleRetried(retried.current, store.state.rows, awaitingReason.current);
      for (const { message, detail } of retryFailureToasts(failed)) addToast(message, 'error', undefined, detail);
      // A failure whose reason never comes is still told once its wait is over.
      if (recheck === undefined && awaitingReason.current.size > 0) {
        recheck = setTimeout(() => {
          recheck = undefined;
          settle();
        }, REASON_WAIT_MS);
      }
    };
    const unsubscribe = store.subscribe(() => {
      if (store.state.rows === rows) return;
      rows = store.state.rows;
      settle();
    });
    return () => {
      unsubscribe();
      if (recheck !== undefined) clearTimeout(recheck);
    };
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
            // Started, not done: how it ends is told when the queue shows it. The answer counts
            // only the transfers requeued; one whose requeue failed was retried all the same, and
            // its failure follows with its own reason.
            addToast(retryToastText(Math.max(count, ids.length)), 'info');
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
