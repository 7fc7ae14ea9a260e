// The shared look first, so a screen's own stylesheet can build on it: the tokens and the base,
// then the shared controls, whichever screen's module happens to load first.
import './styles/app.css';
import './controls/controls.css';

import { AppRoot } from './root/AppRoot';
import { UpdateBanner } from './root/UpdateBanner';
import { SessionProvider } from './session/SessionProvider';
import { ToastProvider } from './toast/ToastProvider';
import { ToastViewport } from './toast/ToastViewport';

// Toasts wrap everything so the session and every screen can report through them; the stack is
// drawn last, above the screens.
export function App() {
  return (
    <ToastProvider>
      <SessionProvider>
        <UpdateBanner />
        <AppRoot />
        <ToastViewport />
      </SessionProvider>
    </ToastProvider>
  );
}
