// The server origin the application talks to. The native side (or, in a plain browser, the web
// fallback) checks the URL; this dialog shows what it answers.
import { Server, X } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';

import { getBackendSettings, setBackendSettings, type BackendSettingsView } from '../services/backendSettings';
import { describeError } from '../services/errors';
import { DEFAULT_SERVER_HOST, DEFAULT_SERVER_ORIGIN } from '../services/serverUrl';
import { Button, Input, useFocusTrap } from '../controls';
import { useToast } from '../toast';

import './signin.css';

interface Props {
  open: boolean;
  onClose: () => void;
  onApplied?: (settings: BackendSettingsView) => void;
}

export function ConnectionSettingsModal({ open, onClose, onApplied }: Props) {
  const { addToast } = useToast();
  const [url, setUrl] = useState(DEFAULT_SERVER_ORIGIN);
  const [loaded, setLoaded] = useState<BackendSettingsView | null>(null);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const dialogRef = useRef<HTMLFormElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const savingRef = useRef(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useFocusTrap(open, dialogRef, fieldRef);

  useEffect(() => {
    if (!open) return;
    let active = true;
    setLoading(true);
    setError('');
    getBackendSettings()
      .then((settings) => {
        if (!active) return;
        setLoaded(settings);
        setUrl(settings.serverUrl);
      })
      .catch((failure: unknown) => {
        if (active) setError(describeError(failure).message || 'Failed to load connection settings.');
      })
      .finally(() => {
        if (active) setLoading(false);
      });
    return () => {
      active = false;
    };
  }, [open]);

  // The field is disabled while the settings load, so it takes focus once they are in.
  useEffect(() => {
    if (!open || loading) return;
    const dialog = dialogRef.current;
    if (dialog && (document.activeElement === dialog || !dialog.contains(document.activeElement))) {
      fieldRef.current?.focus({ preventScroll: true });
    }
  }, [open, loading]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !savingRef.current) closeRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open) return null;

  const save = async (target: string) => {
    savingRef.current = true;
    setSaving(true);
    setError('');
    try {
      const settings = await setBackendSettings(target);
      setUrl(settings.serverUrl);
      setLoaded(settings);
      addToast(
        settings.isDefault ? `Connection reset to ${DEFAULT_SERVER_HOST}` : 'Connection settings saved',
        'success',
      );
      onApplied?.(settings);
      onClose();
    } catch (failure) {
      setError(describeError(failure).message || 'Failed to save connection settings.');
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (loading || saving) return;
    void save(url);
  };

  // Only the field changes: the default, like any origin, applies on Save (an origin change
  // signs the user out), and Cancel leaves the origin in use as it was.
  const resetField = () => {
    setUrl(loaded?.defaultServerUrl || DEFAULT_SERVER_ORIGIN);
    setError('');
    fieldRef.current?.focus({ preventScroll: true });
  };

  const busy = loading || saving;

  return (
    <div className="modal-backdrop" onClick={onClose}>
      <form
        ref={dialogRef}
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="connection-settings-title"
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
        onSubmit={submit}
        noValidate
      >
        <div className="modal-header">
          <span className="modal-icon" aria-hidden="true">
            <Server size={18} />
          </span>
          <div className="modal-heading">
            <div className="modal-eyebrow">Advanced</div>
            <h2 className="modal-title" id="connection-settings-title">
              Connection
            </h2>
          </div>
          <Button variant="ghost" size="sm" icon aria-label="Close" onClick={onClose}>
            <X size={16} />
          </Button>
        </div>
        <div className="modal-body">
          <Input
            ref={fieldRef}
            label="Server URL"
            placeholder={DEFAULT_SERVER_ORIGIN}
            autoCapitalize="off"
            autoCorrect="off"
            spellCheck={false}
            disabled={loading}
            value={url}
            onChange={(e) => setUrl(e.target.value)}
          />
          <p className="field-help">Use HTTPS for remote servers. Localhost can use HTTP for development.</p>
          {error !== '' ? (
            <div className="backend-settings-error" role="alert">
              {error}
            </div>
          ) : null}
        </div>
        <div className="modal-footer">
          <Button disabled={busy} onClick={resetField}>
            Reset
          </Button>
          <span className="modal-footer-spacer" />
          <Button disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" disabled={busy}>
            {saving ? 'Saving…' : 'Save'}
          </Button>
        </div>
      </form>
    </div>
  );
}
