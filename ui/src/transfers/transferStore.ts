// The transfer queue as one value outside React, so that only the components that show it render
// when it changes. Progress comes up to ten times a second; a hook holding the queue would render
// its whole host (for the main shell: every panel and dialog) on each.
//
// - state: the rows and job records as of the newest update; set(next, inFrame?) replaces them
//   and tells every listener (synchronously; set with the same state tells no one), and whether
//   the change is an animation frame's own, which a listener may draw in that frame.
// - view(): the rows, the job groups and the totals of the current state, built once per state on
//   first asking. Unchanged groups and totals keep their objects, so a card whose job did not
//   change does not render again.
// - grouping: told by the progress batches which rows they replaced (see jobGrouping.ts).
import { computeStats, GroupTotalsCache, keepUnchangedGroups } from './grouping';
import { JobGrouping } from './jobGrouping';
import type { TransferJobGroup, TransferJobRecord, TransferRow, TransferStats } from './types';

export interface QueueState {
  rows: TransferRow[];
  jobs: TransferJobRecord[];
}

export interface TransferView {
  queue: TransferRow[];
  jobs: TransferJobGroup[];
  stats: TransferStats;
}

const EMPTY_QUEUE: QueueState = { rows: [], jobs: [] };

function sameStats(a: TransferStats, b: TransferStats): boolean {
  return a.transferred === b.transferred && a.total === b.total && a.active === b.active && a.totalSpeed === b.totalSpeed && a.count === b.count;
}

export class TransferStore {
  readonly grouping = new JobGrouping();
  private readonly totals = new GroupTotalsCache();
  private current: QueueState = EMPTY_QUEUE;
  private listeners = new Set<(inFrame: boolean) => void>();
  private shown: { state: QueueState | null; view: TransferView } = {
    state: null,
    view: { queue: [], jobs: [], stats: computeStats([]) },
  };

  get state(): QueueState {
    return this.current;
  }

  set(next: QueueState, inFrame = false): void {
    if (next === this.current) return;
    this.current = next;
    for (const listener of [...this.listeners]) listener(inFrame);
  }

  subscribe(listener: (inFrame: boolean) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  view(): TransferView {
    const state = this.current;
    if (this.shown.state === state) return this.shown.view;
    const before = this.shown.view;
    const jobs = keepUnchangedGroups(before.jobs, this.grouping.of(state.rows, state.jobs));
    let stats = before.stats;
    if (jobs !== before.jobs) {
      const next = computeStats(jobs, this.totals);
      if (!sameStats(next, stats)) stats = next;
    }
    const view = state.rows === before.queue && jobs === before.jobs ? before : { queue: state.rows, jobs, stats };
    this.shown = { state, view };
    return view;
  }
}
