import type { ReactNode } from 'react';

// Placeholder until the session provider is built: passes its children through.
export function SessionProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
