import { AppRoot } from './root/AppRoot';
import { UpdateBanner } from './root/UpdateBanner';
import { SessionProvider } from './session/SessionProvider';

export function App() {
  return (
    <SessionProvider>
      <UpdateBanner />
      <AppRoot />
    </SessionProvider>
  );
}
