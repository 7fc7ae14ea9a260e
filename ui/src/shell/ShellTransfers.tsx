// The parts of the main shell that show the transfer queue. Each reads the queue from the store
// itself, so progress renders the drawer (and a shown launch's panel), never the whole shell.
import { memo, useEffect, useMemo } from 'react';

import type { LaunchPanelProps } from '../launch/LaunchPanel';
import type { TransferJobGroup } from '../transfers/types';
import type { QueueState, TransferControls } from '../transfers/useTransfers';
import { LaunchPanel, TransferDrawer, useGroupFlags, useTransferView } from './deps';

export interface ShellTransferDrawerProps {
  transfers: TransferControls;
  retryingFailed: boolean;
  onRetryFailed: () => void;
}

// Draws a frame's progress in that frame.
const IN_FRAME = { drawInFrame: true };
export const ShellTransferDrawer = memo(function ShellTransferDrawer({ transfers, retryingFailed, onRetryFailed }: ShellTransferDrawerProps) {
  const { jobs, stats } = useTransferView(transfers.store, IN_FRAME);
  // Counted per job: a progress frame leaves the jobs it did not move, and their counts, as they were.
  const { retryable } = useGroupFlags(jobs);
  const { jobAction, transferAction, cancelAll, clearCompleted } = transfers;
  const transferState = useMemo(
    () => ({ jobs, stats, jobAction, transferAction, cancelAll, clearCompleted }),
    [jobs, stats, jobAction, transferAction, cancelAll, clearCompleted],
  );
  return <TransferDrawer transferState={transferState} retryableCount={retryable} retryingFailed={retryingFailed} onRetryFailed={onRetryFailed} />;
});

export interface ShellUploadWatchProps {
  transfers: TransferControls;
  // Hears the jobs after each render that changed them, while one of them is an upload.
  onJobsShown: (jobs: readonly TransferJobGroup[]) => void;
}

// Only a job with an upload row can hold a finished upload: a queue of downloads renders nothing
// here. (A job's kind is its record's, or its first row's direction.)
function holdsUploads(state: QueueState): boolean {
  return state.jobs.some((job) => job.kind === 'upload') || state.rows.some((row) => row.direction === 'upload');
}
const WHILE_UPLOADS = { when: holdsUploads };

// Draws nothing: hears the jobs after the frame that drew them, so its look at them, and the
// reload timer it may start, follow the frame rather than lengthen it.
export const ShellUploadWatch = memo(function ShellUploadWatch({ transfers, onJobsShown }: ShellUploadWatchProps) {
  const { jobs } = useTransferView(transfers.store, WHILE_UPLOADS);
  const uploads = useMemo(() => (jobs.some((job) => job.kind === 'upload') ? jobs : null), [jobs]);
  useEffect(() => {
    if (uploads !== null) onJobsShown(uploads);
  }, [uploads, onJobsShown]);
  return null;
});

// A job group keeps its object while it does not change, so the panel renders only for its own job.
const ShownLaunchPanel = memo(LaunchPanel);

export interface ShellLaunchPanelProps extends Omit<LaunchPanelProps, 'job'> {
  transfers: TransferControls;
}

export function ShellLaunchPanel({ transfers, launch, ...rest }: ShellLaunchPanelProps) {
  const { jobs } = useTransferView(transfers.store);
  const job = jobs.find((j) => j.id === launch.transferJobId) ?? null;
  return <ShownLaunchPanel launch={launch} job={job} {...rest} />;
}
