// The dialog that edits the four transfer settings. It keeps a draft while open; the main shell
// saves what onSave hands it.
import { X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';

import { Button, Input, useFocusTrap } from '../controls';
import {
  DEFAULT_TRANSFER_SETTINGS,
  formatMegabytesPerSecond,
  normalizeTransferSettings,
  parseMegabytesPerSecond,
  type TransferSettings,
} from '../services/transferSettings';

import './transfers.css';

export interface TransferSettingsModalProps {
  open: boolean;
  settings: TransferSettings;
  saving: boolean;
  onClose: () => void;
  onSave: (settings: TransferSettings) => void;
  onOpenConnectionSettings?: () => void;
}

const MAX_UPLOADS = 3;

// Text that is not a finite number counts as 0, which the normalisation lifts to the minimum.
function typedCount(text: string): number {
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

export function TransferSettingsModal({ open, settings, saving, onClose, onSave, onOpenConnectionSettings }: TransferSettingsModalProps) {
  const [draft, setDraft] = useState<TransferSettings>(() => normalizeTransferSettings(settings));
  const [downloadLimit, setDownloadLimit] = useState('0');
  const [uploadLimit, setUploadLimit] = useState('0');
  const dialog = useRef<HTMLDivElement>(null);
  const firstField = useRef<HTMLInputElement>(null);
  useFocusTrap(open, dialog, firstField);

  // By value: a caller that rebuilds an equal settings object must not wipe the user's draft.
  // Before paint, so an opening never shows the draft of the last one.
  const settingsKey = JSON.stringify(normalizeTransferSettings(settings));
  useLayoutEffect(() => {
    if (!open) return;
    const normalized = JSON.parse(settingsKey) as TransferSettings;
    setDraft(normalized);
    setDownloadLimit(formatMegabytesPerSecond(normalized.downloadBandwidthLimitBps));
    setUploadLimit(formatMegabytesPerSecond(normalized.uploadBandwidthLimitBps));
  }, [open, settingsKey]);

  const savingRef = useRef(saving);
  savingRef.current = saving;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !savingRef.current) closeRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open) return null;

  const setCount = (key: 'maxConcurrentDownloads' | 'maxConcurrentUploads', text: string) =>
    setDraft((d) => normalizeTransferSettings({ ...d, [key]: typedCount(text) }));

  const reset = () => {
    setDraft({ ...DEFAULT_TRANSFER_SETTINGS });
    setDownloadLimit('0');
    setUploadLimit('0');
  };

  const save = () =>
    onSave(
      normalizeTransferSettings({
        ...draft,
        downloadBandwidthLimitBps: parseMegabytesPerSecond(downloadLimit),
        uploadBandwidthLimitBps: parseMegabytesPerSecond(uploadLimit),
      }),
    );

  return (
    <div
      className="transfer-settings-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="transfer-settings-dialog" role="dialog" aria-modal="true" aria-labelledby="transfer-settings-title" ref={dialog}>
        <div className="transfer-settings-header">
          <div>
            <div className="transfer-settings-eyebrow">Settings</div>
            <h2 className="transfer-settings-title" id="transfer-settings-title">
              Transfer settings
            </h2>
          </div>
          <Button variant="ghost" size="sm" icon aria-label="Close" onClick={() => onClose()}>
            <X size={16} aria-hidden="true" />
          </Button>
        </div>
        <div className="transfer-settings-sections">
          <section className="transfer-settings-section" aria-labelledby="transfer-settings-downloads">
            <h3 className="transfer-settings-section-title" id="transfer-settings-downloads">
              Downloads
            </h3>
            <div className="transfer-settings-field">
              <Input
                ref={firstField}
                id="transfer-settings-max-downloads"
                label="Downloads at once"
                type="number"
                min={1}
                max={64}
                step={1}
                value={draft.maxConcurrentDownloads}
                onChange={(e) => setCount('maxConcurrentDownloads', e.target.value)}
              />
            </div>
            <LimitField
              id="transfer-settings-download-limit"
              label="Download speed limit (MB/s)"
              value={downloadLimit}
              onChange={setDownloadLimit}
            />
          </section>
          <section className="transfer-settings-section" aria-labelledby="transfer-settings-uploads">
            <h3 className="transfer-settings-section-title" id="transfer-settings-uploads">
              Direct uploads
            </h3>
            <div className="transfer-settings-field">
              <Input
                id="transfer-settings-max-uploads"
                label="Uploads at once"
                type="number"
                min={1}
                max={MAX_UPLOADS}
                step={1}
                value={draft.maxConcurrentUploads}
                onChange={(e) => setCount('maxConcurrentUploads', e.target.value)}
              />
              <p className="transfer-settings-help">{`Direct uploads run up to ${MAX_UPLOADS} at once to stay reliable.`}</p>
            </div>
            <LimitField
              id="transfer-settings-upload-limit"
              label="Upload speed limit (MB/s)"
              value={uploadLimit}
              onChange={setUploadLimit}
            />
          </section>
        </div>
        <div className="transfer-settings-footer">
          <div className="transfer-settings-footer-left">
            <Button disabled={saving} onClick={reset}>
              Reset
            </Button>
            {onOpenConnectionSettings ? (
              <Button disabled={saving} onClick={() => onOpenConnectionSettings()}>
                Connection
              </Button>
            ) : null}
          </div>
          <div className="transfer-settings-footer-right">
            <Button disabled={saving} onClick={() => onClose()}>
              Cancel
            </Button>
            <Button variant="primary" disabled={saving} onClick={save}>
              {saving ? 'Saving…' : 'Save'}
            </Button>
          </div>
        </div>
      </div>
    </div>
  );
}

// A bandwidth limit in MB/s, typed as text and parsed only on save.
function LimitField(props: { id: string; label: string; value: string; onChange: (text: string) => void }) {
  return (
    <div className="transfer-settings-field">
      <Input
        id={props.id}
        label={props.label}
        type="number"
        min={0}
        max={10000}
        step={0.5}
        placeholder="0 for unlimited"
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
      <p className="transfer-settings-help">0 means unlimited.</p>
    </div>
  );
}
