// E-mail sign-in in two steps: e-mail and password, then, when the account asks for it, the code
// of an authenticator app.
import { useState, type FormEvent } from 'react';

import { describeError, type ErrorDisplay } from '../services/errors';
import { Button, Input, Spinner } from '../controls';
import { useSession } from '../session/SessionContext';
import { ErrorCard } from './ErrorCard';
import { loadRememberLogin, storeRememberLogin } from './rememberLogin';

import './signin.css';

export const EMAIL_PLACEHOLDER = 'you@studio.example';

// `initialEmail`: the account whose session the service dropped, filled in; the password then
// takes the focus.
export function AccountForm({ onSuccess, initialEmail = '' }: { onSuccess: (email: string) => void; initialEmail?: string }) {
  const { login, verify2fa } = useSession();
  const [email, setEmail] = useState(initialEmail);
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(loadRememberLogin);
  const [pendingToken, setPendingToken] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorDisplay | null>(null);

  const submitCredentials = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const trimmedEmail = email.trim();
    if (trimmedEmail === '' || password.trim() === '') {
      setError({ message: 'Email and password are required.', rawMessage: '' });
      return;
    }
    setBusy(true);
    setError(null);
    storeRememberLogin(remember);
    try {
      const result = await login(trimmedEmail, password, remember);
      if (result.requires2FA) {
        setPendingToken(result.pendingToken);
        setCode('');
      } else {
        onSuccess(trimmedEmail);
      }
    } catch (failure) {
      setError(describeError(failure));
    } finally {
      setBusy(false);
    }
  };

  const submitCode = async (event: FormEvent) => {
    event.preventDefault();
    const trimmed = code.trim();
    if (busy || trimmed === '' || pendingToken === null) return;
    setBusy(true);
    setError(null);
    try {
      await verify2fa(pendingToken, trimmed, remember);
      onSuccess(email.trim());
    } catch (failure) {
      setError(describeError(failure));
    } finally {
      setBusy(false);
    }
  };

  const backToLogin = () => {
    setPendingToken(null);
    setCode('');
    setError(null);
  };

  // Each step is its own form: reusing the nodes would turn the clicked "Back to login" into the
  // submit button while its click is still being handled, and sign in again.
  if (pendingToken !== null) {
    return (
      <form key="code" className="login-form" onSubmit={submitCode} noValidate>
        <Input
          label="Authentication code"
          placeholder="Enter 6-digit code"
          autoFocus
          maxLength={6}
          inputMode="numeric"
          autoComplete="one-time-code"
          value={code}
          onChange={(e) => setCode(e.target.value.slice(0, 6))}
        />
        <p className="login-hint">Enter the code from your authenticator app</p>
        <ErrorCard error={error} />
        <Button type="submit" variant="primary" className="login-submit" disabled={busy || code.trim() === ''}>
          {busy ? (
            <>
              <Spinner size="sm" /> Verifying…
            </>
          ) : (
            'Verify'
          )}
        </Button>
        <Button variant="ghost" size="sm" className="login-back" onClick={backToLogin}>
          Back to login
        </Button>
      </form>
    );
  }

  return (
    <form key="credentials" className="login-form" onSubmit={submitCredentials} noValidate>
      <Input
        label="Email"
        type="email"
        placeholder={EMAIL_PLACEHOLDER}
        autoFocus={initialEmail === ''}
        autoComplete="email"
        value={email}
        onChange={(e) => setEmail(e.target.value)}
      />
      <Input
        label="Password"
        type="password"
        placeholder="Enter password"
        autoFocus={initialEmail !== ''}
        autoComplete="current-password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      <label className="checkbox login-remember">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
        <span>Keep me signed in</span>
      </label>
      <ErrorCard error={error} />
      <Button type="submit" variant="primary" className="login-submit" disabled={busy}>
        {busy ? (
          <>
            <Spinner size="sm" /> Signing in…
          </>
        ) : (
          'Sign in'
        )}
      </Button>
    </form>
  );
}
