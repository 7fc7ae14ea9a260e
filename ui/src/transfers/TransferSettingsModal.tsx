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

const MAX_LIMIT_MBPS = 10_000;

// What a field says under it: a refusal (the dialog does not save) or a note on what was kept.
interface FieldNote {
  refused: boolean;
  text: string;
}

// A number field whose text the browser could not read as a number holds "" and says badInput.
function unreadable(field: HTMLInputElement): boolean {
  return field.validity?.badInput === true || (field.value.trim() !== '' && !Number.isFinite(Number(field.value)));
}

// The note of a count field after the user typed `text`, which became `kept`.
function countNote(text: string, kept: number, min: number, max: number): FieldNote | null {
  const n = Number(text);
  if (text.trim() !== '' && Number.isFinite(n) && n === kept) return null;
  return { refused: false, text: `Runs ${min} to ${max} at once: kept at ${kept}.` };
}

// The note of a limit field for its text, as the save will read it.
function limitNote(text: string, unreadableText: boolean): FieldNote | null {
  if (unreadableText) return { refused: true, text: 'Enter a number of MB/s, or 0 for unlimited.' };
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  if (n > MAX_LIMIT_MBPS) return { refused: false, text: 'The limit is at most 10,000 MB/s: that is what will be saved.' };
  if (n < 0) return { refused: false, text: 'A limit below 0 means unlimited.' };
  return null;
}

// A count is normalised as it is typed, so what the browser could not read is simply not taken.
const countRefused = (kept: number): FieldNote => ({ refused: false, text: `Enter a whole number: kept at ${kept}.` });

export function TransferSettingsModal({ open, settings, saving, onClose, onSave, onOpenConnectionSettings }: TransferSettingsModalProps) {
  const [draft, setDraft] = useState<TransferSettings>(() => normalizeTransferSettings(settings));
  const [downloadLimit, setDownloadLimit] = useState('0');
  const [uploadLimit, setUploadLimit] = useState('0');
  const [notes, setNotes] = useState<Partial<Record<NoteKey, FieldNote | null>>>({});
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
    setNotes({});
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

  const note = (key: NoteKey, value: FieldNote | null) => setNotes((n) => ({ ...n, [key]: value }));

  // A count the browser could not read is refused and leaves the draft as it was.
  const setCount = (key: 'maxConcurrentDownloads' | 'maxConcurrentUploads', field: HTMLInputElement) => {
    if (unreadable(field)) {
      note(key, countRefused(draft[key]));
      return;
    }
    const next = normalizeTransferSettings({ ...draft, [key]: typedCount(field.value) });
    const [min, max] = key === 'maxConcurrentDownloads' ? [1, 64] : [1, MAX_UPLOADS];
    note(key, countNote(field.value, next[key], min, max));
    setDraft(next);
  };

  const setLimit = (key: 'downloadBandwidthLimitBps' | 'uploadBandwidthLimitBps', field: HTMLInputElement) => {
    note(key, limitNote(field.value, unreadable(field)));
    (key === 'downloadBandwidthLimitBps' ? setDownloadLimit : setUploadLimit)(field.value);
  };

  const reset = () => {
    setDraft({ ...DEFAULT_TRANSFER_SETTINGS });
    setDownloadLimit('0');
    setUploadLimit('0');
    setNotes({});
  };

  const save = () => {
    const refused = NOTE_KEYS.find((key) => notes[key]?.refused === true);
    if (refused !== undefined) {
      document.getElementById(FIELD_IDS[refused])?.focus();
      return;
    }
    onSave(
      normalizeTransferSettings({
        ...draft,
        downloadBandwidthLimitBps: parseMegabytesPerSecond(downloadLimit),
        uploadBandwidthLimitBps: parseMegabytesPerSecond(uploadLimit),
      }),
    );
  };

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
                aria-invalid={notes.maxConcurrentDownloads?.refused === true ? true : undefined}
                aria-describedby={notes.maxConcurrentDownloads ? 'transfer-settings-max-downloads-note' : undefined}
                onChange={(e) => setCount('maxConcurrentDownloads', e.target)}
              />
              <Note id="transfer-settings-max-downloads-note" note={notes.maxConcurrentDownloads} />
            </div>
            <LimitField
              id={FIELD_IDS.downloadBandwidthLimitBps}
              label="Download speed limit (MB/s)"
              value={downloadLimit}
              note={notes.downloadBandwidthLimitBps}
              onChange={(field) => setLimit('downloadBandwidthLimitBps', field)}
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
                aria-invalid={notes.maxConcurrentUploads?.refused === true ? true : undefined}
                aria-describedby={notes.maxConcurrentUploads ? 'transfer-settings-max-uploads-note' : undefined}
                onChange={(e) => setCount('maxConcurrentUploads', e.target)}
              />
              <Note id="transfer-settings-max-uploads-note" note={notes.maxConcurrentUploads} />
              <p className="transfer-settings-help">{`Direct uploads run up to ${MAX_UPLOADS} at once to stay reliable.`}</p>
            </div>
            <LimitField
              id={FIELD_IDS.uploadBandwidthLimitBps}
              label="Upload speed limit (MB/s)"
              value={uploadLimit}
              note={notes.uploadBandwidthLimitBps}
              onChange={(field) => setLimit('uploadBandwidthLimitBps', field)}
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

type NoteKey = keyof TransferSettings;
const NOTE_KEYS: readonly NoteKey[] = ['maxConcurrentDownloads', 'downloadBandwidthLimitBps', 'maxConcurrentUploads', 'uploadBandwidthLimitBps'];
const FIELD_IDS: Record<NoteKey, string> = {
  maxConcurrentDownloads: 'transfer-settings-max-downloads',
  maxConcurrentUploads: 'transfer-settings-max-uploads',
  downloadBandwidthLimitBps: 'transfer-settings-download-limit',
  uploadBandwidthLimitBps: 'transfer-settings-upload-limit',
};

function Note({ id, note }: { id: string; note: FieldNote | null | undefined }) {
  if (!note) return null;
  return (
    <p id={id} className={note.refused ? 'field-error' : 'transfer-settings-help'} role={note.refused ? 'alert' : 'status'}>
      {note.text}
    </p>
  );
}

// A bandwidth limit in MB/s, typed as text and parsed only on save.
function LimitField(props: {
  id: string;
  label: string;
  value: string;
  note: FieldNote | null | undefined;
  onChange: (field: HTMLInputElement) => void;
}) {
  const noteId = `${props.id}-note`;
  return (
    <div className="transfer-settings-field">
      <Input
        id={props.id}
        label={props.label}
        type="number"
        min={0}
        max={MAX_LIMIT_MBPS}
        step={0.5}
        placeholder="0 for unlimited"
        value={props.value}
        aria-invalid={props.note?.refused === true ? true : undefined}
        aria-describedby={props.note ? noteId : undefined}
        onChange={(e) => props.onChange(e.target)}
      />
      <Note id={noteId} note={props.note} />
      <p className="transfer-settings-help">0 means unlimited.</p>
    </div>
  );
}
