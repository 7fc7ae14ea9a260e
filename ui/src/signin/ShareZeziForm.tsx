// Sign-in with a share link, asking for the link's password only when the link needs one.
import { useEffect, useRef, useState, type FormEvent } from 'react';

import { describeError, type ErrorDisplay } from '../services/errors';
import { Button, Input, Spinner } from '../controls';
import { useSession } from '../session/SessionContext';
import { ErrorCard } from './ErrorCard';
import type { RoomSummary } from '../bridge/contract';
import { linkRoomRecord } from './roomRecords';

import './signin.css';

interface Props {
  onSuccess: (room: RoomSummary) => void;
  initialZezi?: string;
}

function needsPassword(answer: unknown): boolean {
  if (answer === null || typeof answer !== 'object') return false;
  return (answer as { requiresPassword?: unknown }).requiresPassword === true;
}

export function ShareZeziForm({ onSuccess, initialZezi = '' }: Props) {
  const { resolveZezi, loginZezi } = useSession();
  const [link, setLink] = useState(initialZezi);
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [hint, setHint] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorDisplay | null>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const selectPassword = useRef(false);

  useEffect(() => {
    if (initialZezi.trim() === '') return;
    setLink(initialZezi);
    setPassword('');
    setShowPassword(false);
    setHint('');
    setError(null);
  }, [initialZezi]);

  // Each time the field appears it takes focus; after a password failure its text is selected.
  useEffect(() => {
    if (!showPassword) return;
    passwordRef.current?.focus();
    if (selectPassword.current) {
      passwordRef.current?.select();
      selectPassword.current = false;
    }
  }, [showPassword]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const trimmed = link.trim();
    if (trimmed === '') {
      setError({ message: 'Paste a share link to continue.', rawMessage: '' });
      return;
    }
    setBusy(true);
    setError(null);
    setHint('');
    try {
      const resolved = await resolveZezi(trimmed);
      if (needsPassword(resolved) && password.trim() === '') {
        setShowPassword(true);
        setHint('This link needs a password.');
        return;
      }
      const result = await loginZezi(trimmed, password === '' ? undefined : password);
      onSuccess(linkRoomRecord(result));
    } catch (failure) {
      const shown = describeError(failure);
      if (`${shown.message}\n${shown.rawMessage}`.toLowerCase().includes('password')) {
        setHint('Enter the link password to continue.');
        if (showPassword) {
          passwordRef.current?.focus();
          passwordRef.current?.select();
        } else {
          selectPassword.current = true;
          setShowPassword(true);
        }
      }
      setError(shown);
    } finally {
      setBusy(false);
    }
  };

  const editLink = (value: string) => {
    setLink(value);
    setHint('');
    setError(null);
  };

  const editPassword = (value: string) => {
    setPassword(value);
    setHint('');
    setError(null);
  };

  return (
    <form className="login-form" onSubmit={submit} noValidate>
      <Input
        label="Quarrytide link"
        placeholder="Paste a room, review, or download link"
        autoFocus
        value={link}
        onChange={(e) => editLink(e.target.value)}
      />
      {showPassword ? (
        <>
          <Input
            ref={passwordRef}
            label="Password"
            type="password"
            placeholder="Enter link password"
            autoComplete="off"
            value={password}
            onChange={(e) => editPassword(e.target.value)}
          />
          <p className="login-password-hint">{hint}</p>
        </>
      ) : (
        <Button
          variant="ghost"
          size="sm"
          className="login-show-password"
          disabled={busy}
          onClick={() => setShowPassword(true)}
        >
          Enter a link password
        </Button>
      )}
      <ErrorCard error={error} />
      <Button type="submit" variant="primary" className="login-submit" disabled={busy}>
        {busy ? (
          <>
            <Spinner size="sm" /> Connecting…
          </>
        ) : (
          'Open link'
        )}
      </Button>
    </form>
  );
}
