import type { ErrorDisplay } from '../services/errors';

import './signin.css';

// The sign-in forms' failure: the user message, and below it the raw text when that says more.
export function ErrorCard({ error }: { error: ErrorDisplay | null }) {
  if (error === null) return null;
  return (
    <div className="login-error-card" role="alert">
      <div className="login-error-message">{error.message}</div>
      {error.rawMessage !== '' && error.rawMessage !== error.message ? (
        <div className="login-error-raw">{error.rawMessage}</div>
      ) : null}
    </div>
  );
}
