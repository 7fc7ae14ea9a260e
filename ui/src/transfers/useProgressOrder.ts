// A job's rows in the order of compareTransferRows, for a card that renders on every progress
// frame: the rows' names are ranked once for as long as the job holds the same rows under the
// same names, and each frame sorts by numbers only.
import { useMemo, useRef } from 'react';

import { nameRanks, sortByProgress } from './display';
import type { TransferRow } from './types';

interface Ranked {
  names: Map<string, string>;
  ranks: Map<string, number>;
}

function sameNames(ranked: Ranked, rows: readonly TransferRow[]): boolean {
  return rows.length === ranked.names.size && rows.every((row) => ranked.names.get(row.id) === row.fileName);
}

// The sorted rows while `enabled`, else none.
export function useProgressOrder(rows: readonly TransferRow[], enabled: boolean): TransferRow[] {
  const ranked = useRef<Ranked | null>(null);
  return useMemo(() => {
    if (!enabled) return [];
    let current = ranked.current;
    if (current === null || !sameNames(current, rows)) {
      current = { names: new Map(rows.map((row) => [row.id, row.fileName])), ranks: nameRanks(rows) };
      ranked.current = current;
    }
    return sortByProgress(rows, current.ranks);
  }, [rows, enabled]);
}
