// What the drawer and the shell ask of every job on each progress frame (is anything live, is
// anything finished, how many rows could be retried), kept per group object: a frame replaces
// only the groups of the jobs it moved, so only their rows are looked at again.
import { useRef } from 'react';

import { isNativeRetryable } from './isRetryableTransfer';
import { isFinalState, isLiveRow } from './states';
import type { TransferJobGroup } from './types';

export interface GroupFlags {
  anyLive: boolean;
  anyFinal: boolean;
  retryable: number;
}

export function groupFlagsOf(group: TransferJobGroup): GroupFlags {
  const flags = { anyLive: false, anyFinal: false, retryable: 0 };
  for (const row of group.children) {
    if (isLiveRow(row)) flags.anyLive = true;
    if (isFinalState(row.state)) flags.anyFinal = true;
    if (isNativeRetryable(row)) flags.retryable += 1;
  }
  return flags;
}

// The flags over all jobs; each group's own are computed once per group object.
export function useGroupFlags(jobs: readonly TransferJobGroup[]): GroupFlags {
  const cache = useRef(new WeakMap<TransferJobGroup, GroupFlags>());
  const all = { anyLive: false, anyFinal: false, retryable: 0 };
  for (const job of jobs) {
    let flags = cache.current.get(job);
    if (flags === undefined) {
      flags = groupFlagsOf(job);
      cache.current.set(job, flags);
    }
    all.anyLive ||= flags.anyLive;
    all.anyFinal ||= flags.anyFinal;
    all.retryable += flags.retryable;
  }
  return all;
}
