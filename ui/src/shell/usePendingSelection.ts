// What the shell still has to show in the file browser: the media ids a room link named (selected
// once their listing is on show) and the navigation to the folder that holds them.
import { useCallback, useRef, useState } from 'react';

export interface PendingNavigation {
  id: number;
  roomId: string;
  folderPath: string;
}

export interface PendingSelection {
  mediaIds: string[];
  navigation: PendingNavigation | null;
  setMediaIds: (ids: string[]) => void;
  // A navigation to the folder, with the next counter value, so the same folder loads again.
  navigate: (roomId: string, folderPath: string) => void;
  clear: () => void;
}

export function usePendingSelection(): PendingSelection {
  const [mediaIds, setMediaIds] = useState<string[]>([]);
  const [navigation, setNavigation] = useState<PendingNavigation | null>(null);
  const counter = useRef(0);

  const navigate = useCallback((roomId: string, folderPath: string) => {
    counter.current += 1;
    setNavigation({ id: counter.current, roomId, folderPath });
  }, []);
  const clear = useCallback(() => {
    setNavigation(null);
    setMediaIds([]);
  }, []);

  return { mediaIds, navigation, setMediaIds, navigate, clear };
}
