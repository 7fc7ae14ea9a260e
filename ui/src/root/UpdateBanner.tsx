// Offers a newer version: checked at mount and then hourly; "Later" hides the offer for the rest
// of the page's life while the checks go on.
import { useEffect, useState } from 'react';

import { Badge, Button } from '../controls';
import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import { updateBannerText, type UpdateCheckResult } from './updateCheck';

import './root.css';

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

export function UpdateBanner() {
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  const [error, setError] = useState('');
  const [dismissed, setDismissed] = useState(false);
  const [installing, setInstalling] = useState(false);

  useEffect(() => {
    let active = true;
    const check = () => {
      invokeCommand<UpdateCheckResult | null>('check_for_updates')
        .then((answer) => {
          if (!active) return;
          setResult(answer ?? null);
          setError('');
        })
        .catch((failure: unknown) => {
          if (active) setError(describeError(failure).message);
        });
    };
    check();
    const timer = window.setInterval(check, UPDATE_CHECK_INTERVAL_MS);
    return () => {
      active = false;
      window.clearInterval(timer);
    };
  }, []);

  if (result?.available !== true || dismissed) return null;

  const install = async () => {
    setInstalling(true);
    setError('');
    try {
      await invokeCommand('install_update');
    } catch (failure) {
      setError(describeError(failure).message);
      setInstalling(false);
    }
  };

  return (
    <div className="update-banner" role="status">
      <Badge variant="accent" className="update-banner-badge">
        Update
      </Badge>
      <span className="update-banner-message">{updateBannerText(result)}</span>
      {error !== '' ? <span className="update-banner-error">{error}</span> : null}
      <div className="update-banner-actions">
        <Button variant="primary" size="sm" disabled={installing} onClick={() => void install()}>
          {installing ? 'Installing…' : 'Install now'}
        </Button>
        <Button variant="ghost" size="sm" disabled={installing} onClick={() => setDismissed(true)}>
          Later
        </Button>
      </div>
    </div>
  );
}
