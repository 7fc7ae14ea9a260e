// How many loaded files lie in each folder or below it, counted once per folder for as long as
// the listing (and so `collectFolderFileIds`) stays the same, rather than on every render of every
// folder row.
import { useMemo } from 'react';

export function useFolderFileCounts(collectFolderFileIds: (path: string) => string[]): (path: string) => number {
  return useMemo(() => {
    const counts = new Map<string, number>();
    return (path: string) => {
      let count = counts.get(path);
      if (count === undefined) {
        count = collectFolderFileIds(path).length;
        counts.set(path, count);
      }
      return count;
    };
  }, [collectFolderFileIds]);
}
