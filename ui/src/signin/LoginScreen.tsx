// The screen shown while nobody is signed in: account or share-link sign-in, the connection
// settings, the way to the logs, and a link that arrived by deep link offered for opening.
import { ArrowRight, Settings } from 'lucide-react';
import { useEffect, useState } from 'react';

import { BrandWordmark, Button } from '../controls';
import { useSession } from '../session/SessionContext';
import { AccountForm } from './AccountForm';
import { ConnectionSettingsModal } from './ConnectionSettingsModal';
import type { RoomSummary } from '../bridge/contract';
import { ShareZeziForm } from './ShareZeziForm';
import { ShowLogsLink } from './ShowLogsLink';

import './signin.css';

type Method = 'account' | 'zezi';

export const SESSION_ENDED_TEXT = 'The service ended your session. Sign in again to go on where you were.';

interface Props {
  // The e-mail the account signed in with.
  onAccountLogin: (email: string) => void;
  onZeziLogin: (room: RoomSummary) => void;
}

export function LoginScreen({ onAccountLogin, onZeziLogin }: Props) {
  const { pendingIntent, sessionLost } = useSession();
  const pendingLink = pendingIntent?.rawUrl ?? '';
  const lostEmail = sessionLost?.sessionType === 'account' ? sessionLost.email : '';
  const [method, setMethod] = useState<Method>(pendingLink !== '' ? 'zezi' : 'account');
  const [settingsOpen, setSettingsOpen] = useState(false);

  useEffect(() => {
    if (pendingLink !== '') setMethod('zezi');
  }, [pendingLink]);

  return (
    <div className="login-screen">
      <Button
        variant="ghost"
        icon
        className="login-settings-button"
        aria-label="Connection settings"
        title="Connection settings"
        onClick={() => setSettingsOpen(true)}
      >
        <Settings size={16} />
      </Button>
      <div className="login-card">
        <div className="login-brand">
          <BrandWordmark />
          <span className="login-product">Lanternwick</span>
        </div>
        {pendingLink !== '' ? (
          <div className="login-intent-card">
            <div className="login-intent-label">Download link</div>
            <div className="login-intent-title">Ready to open</div>
            <p className="login-intent-text">Open the link to choose where the files should be saved.</p>
            <Button variant="primary" size="sm" onClick={() => setMethod('zezi')}>
              Open <ArrowRight size={14} />
            </Button>
          </div>
        ) : null}
        {sessionLost !== null ? (
          <p className="notice-warning login-session-ended" role="status">
            {SESSION_ENDED_TEXT}
          </p>
        ) : null}
        <div className="login-method-switch" role="group" aria-label="Sign-in method">
          <button
            type="button"
            className={`login-method-option${method === 'account' ? ' login-method-option-active' : ''}`}
            aria-pressed={method === 'account'}
            onClick={() => setMethod('account')}
          >
            Account
          </button>
          <button
            type="button"
            className={`login-method-option${method === 'zezi' ? ' login-method-option-active' : ''}`}
            aria-pressed={method === 'zezi'}
            onClick={() => setMethod('zezi')}
          >
            Share link
          </button>
        </div>
        {method === 'account' ? (
          <AccountForm onSuccess={onAccountLogin} initialEmail={lostEmail} />
        ) : (
          <ShareZeziForm onSuccess={onZeziLogin} initialZezi={pendingLink} />
        )}
        <div className="login-footer">
          <ShowLogsLink />
        </div>
      </div>
      <ConnectionSettingsModal open={settingsOpen} onClose={() => setSettingsOpen(false)} />
    </div>
  );
}
