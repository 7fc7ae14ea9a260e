// Where the log files are: the file manager opens on them, or, where it cannot, the path is
// offered for copying.
import { invokeCommand } from '../services/invoke';

import './signin.css';

export const LOG_PATH_PROMPT = 'Log file path (copy to open in your file manager):';

async function showLogs(): Promise<void> {
  try {
    await invokeCommand('reveal_log_folder');
    return;
  } catch {
    // fall back to showing the path
  }
  try {
    const path = await invokeCommand<unknown>('get_log_path');
    if (typeof path === 'string' && path !== '') window.prompt(LOG_PATH_PROMPT, path);
  } catch {
    // nothing more to offer
  }
}

export function ShowLogsLink() {
  return (
    <button type="button" className="login-footer-link" onClick={() => void showLogs()}>
      Show logs
    </button>
  );
}
