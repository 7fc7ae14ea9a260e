// The drawer's jobs and totals with the speed taken off stalled rows (see stall.ts). While any row
// shows a speed, a one-second tick re-checks them, since a stalled row brings no update of its own.
import { useEffect, useMemo, useRef, useState } from 'react';

import { computeStats } from './grouping';
import { type JobMarks, stalledInJobs, withoutStalledSpeed } from './stall';
import type { TransferJobGroup, TransferStats } from './types';

const TICK_MS = 1_000;

export function useStalledSpeeds(
  jobs: readonly TransferJobGroup[],
  stats: TransferStats,
): { jobs: readonly TransferJobGroup[]; stats: TransferStats } {
  const marks = useRef(new Map<string, JobMarks>());
  const [tick, setTick] = useState(0);
  const moving = jobs.some((job) => job.speedBps > 0);

  useEffect(() => {
    if (!moving) return undefined;
    const timer = setInterval(() => setTick((n) => n + 1), TICK_MS);
    return () => clearInterval(timer);
  }, [moving]);

  return useMemo(() => {
    const stalled = stalledInJobs(marks.current, jobs, Date.now());
    if (stalled.size === 0) return { jobs, stats };
    const shown = withoutStalledSpeed(jobs, stalled);
    return { jobs: shown, stats: computeStats(shown) };
    // `tick` is a dependency only to re-run the check while nothing else changes.
  }, [jobs, stats, tick]);
}
