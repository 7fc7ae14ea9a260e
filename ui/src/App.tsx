// The shared look first, so a screen's own stylesheet can build on it.
import './styles/app.css';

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
