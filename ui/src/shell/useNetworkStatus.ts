// Whether the shell last reported the computer offline. Until a report arrives the page counts
// as online: the shell sends one at its start, and every change after.
import { useEffect, useState } from 'react';

import { onNetworkStatusChange } from '../services/events';

export function useOffline(): boolean {
  const [offline, setOffline] = useState(false);
  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    void onNetworkStatusChange((status) => {
      if (alive) setOffline(!status.online);
    }).then((unsubscribe) => {
      if (alive) stop = unsubscribe;
      else unsubscribe();
    });
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  return offline;
}
